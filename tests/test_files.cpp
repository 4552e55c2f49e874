// The file table: opens with their fallbacks, lengths, transfers, closes,
// removals and existence tests, and how each OS failure becomes an error number.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "runtime/errors.h"
#include "runtime/files.h"

namespace {

using harness::FaultyOs;
using Call = FaultyOs::Call;

// Runs the file functions against real files in a temporary folder and checks both the pending
// error number and the bytes left on disk. The file table and the pending error outlive a single
// test, so both are reset before and after each one, and the table-driven tests reset again what
// their rows need. A test usually plants a file through `dir`, lets a `FaultyOs` fail chosen
// system calls by file name and call count, calls the `rt` functions with a relative name, and
// closes before it compares contents.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::close_all_files();
    rt::clear_error();
  }
  void TearDown() override {
    rt::close_all_files();
    rt::clear_error();
  }

  // The bytes `count` reads of one byte each give from the file under `number`.
  static std::string bytes_of(rt::FileNumber number, int count) {
    // Consecutive one-byte reads also show where the file position stands. A read that fails
    // leaves 0xEE in the result, which stands apart from both the text in the test files and the
    // zeros given past the end.
    std::string out;
    for (int i = 0; i < count; ++i) {
      std::uint8_t b = 0xEE;
      rt::get_bytes(number, {&b, 1});
      out += static_cast<char>(b);
    }
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so no files carry over between tests.
  // The rows of one test do share the folder, which is why loops write their files anew.
  harness::TempDir dir;
};

// The span only points into `s`, so the string must outlive it. A temporary, as in `put_bytes(1,
// bytes("Z"))`, lives until the full call has ended.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Calls the mapping directly, with no file involved. Errno values with no number of their own fall
// to 53, and so does 0.
TEST(ErrorNumbers, OpenFailures) {
  struct Case {
    int os_error;
    int number;
  };
  const Case cases[] = {
      {ENOENT, 76}, {ENOTDIR, 76}, {ELOOP, 76},
      {EACCES, 70}, {EPERM, 70}, {EROFS, 70}, {ETXTBSY, 70}, {EISDIR, 70},
      {ENXIO, 68}, {ENODEV, 68}, {ENOMEDIUM, 68},
      {ENAMETOOLONG, 64},
      {EIO, 53}, {ENOSPC, 53}, {EEXIST, 53}, {EMFILE, 53}, {EINVAL, 53}, {0, 53},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::open_error_number(c.os_error), c.number) << "errno " << c.os_error << " (" << strerror(c.os_error) << ")";
  }
}

// The same errno can give another number here than on an open: EROFS is 70 there but 75 here, and
// ENOENT is 76 there but 75 here. Only the two permission errors keep 70.
TEST(ErrorNumbers, TransferFailures) {
  struct Case {
    int os_error;
    int number;
  };
  const Case cases[] = {
      {EACCES, 70}, {EPERM, 70},
      {EIO, 75}, {ENOSPC, 75}, {EBADF, 75}, {EFBIG, 75}, {EAGAIN, 75}, {EINVAL, 75}, {EROFS, 75}, {ENOENT, 75},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::transfer_error_number(c.os_error), c.number) << "errno " << c.os_error << " (" << strerror(c.os_error) << ")";
  }
}

// The open falls back from read-write to read-only to write-only, each attempt
// creating a missing file and none truncating; the access obtained decides
// which transfers work.
TEST_F(Files, OpenAttemptsFallBackInOrder) {
  struct Case {
    // Counted from the first attempt: 1 leaves read-only access, 2 leaves write-only, and 3 uses
    // up every fallback so that the open fails.
    int failing_attempts;
    int error;          // errno of the failing attempts
    int raised;         // error number after the open (0 none)
    bool can_read, can_write;
  };
  const Case cases[] = {
      {0, EACCES, 0, true, true},
      {1, EACCES, 0, true, false},
      {2, EACCES, 0, false, true},
      {3, EACCES, 70, false, false},
      {3, ENOENT, 76, false, false},
      {3, ENXIO, 68, false, false},
      {3, EIO, 53, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing attempts " + std::to_string(c.failing_attempts) + ", errno " + strerror(c.error));
    // Number 1 may still be bound from the previous row, and opening under a bound number raises
    // 55.
    rt::close_all_files();
    rt::clear_error();
    dir.write("t.tp", "abc");
    FaultyOs os;
    if (c.failing_attempts > 0) os.fail({Call::open, c.error, "t.tp", 1, c.failing_attempts});
    rt::open_file("t.tp", rt::FileMode::binary, 1);
    EXPECT_EQ(rt::pending_error(), c.raised);

    const std::vector<int> flags = os.open_flags("t.tp");
    const int expected_modes[] = {O_RDWR, O_RDONLY, O_WRONLY};
    // There is no fourth attempt, so 3 failures still mean 3 opens, while 0 failures mean 1. The
    // size check below must stop the test on a mismatch, since the loop indexes `flags` by this
    // count.
    const std::size_t attempts = std::min(c.failing_attempts + 1, 3);
    ASSERT_EQ(flags.size(), attempts);
    for (std::size_t i = 0; i < attempts; ++i) {
      // The access mode has to be masked out and compared as a whole, because O_RDONLY is 0 on
      // Linux and cannot be tested as a bit.
      EXPECT_EQ(flags[i] & O_ACCMODE, expected_modes[i]) << "attempt " << i + 1;
      EXPECT_TRUE(flags[i] & O_CREAT) << "attempt " << i + 1;
      EXPECT_FALSE(flags[i] & O_TRUNC) << "attempt " << i + 1;
    }
    rt::clear_error();
    if (c.raised) {
      // The number stays free.
      EXPECT_EQ(rt::free_file_number(), 1);
      // Asking for the length of an unbound number gives 0 and raises 52, which confirms that the
      // failed open left nothing behind.
      EXPECT_EQ(rt::file_length(1), 0u);
      EXPECT_EQ(rt::pending_error(), 52);
      continue;
    }
    EXPECT_EQ(rt::free_file_number(), 2);
    std::uint8_t b = 0xEE;
    // Reads and writes share one position. With full access this read moves it to 1, so the later
    // "Z" replaces 'b' and gives "aZc"; in the write-only row the refused read moves nothing and
    // "Z" lands on 'a', giving "Zbc".
    rt::get_bytes(1, {&b, 1});
    EXPECT_EQ(rt::pending_error(), c.can_read ? 0 : 75);
    EXPECT_EQ(b, c.can_read ? 'a' : 0xEE);
    // A later error does not replace a pending one, so the write's own outcome shows only after
    // the read's 75 is cleared.
    rt::clear_error();
    rt::put_bytes(1, bytes("Z"));
    EXPECT_EQ(rt::pending_error(), c.can_write ? 0 : 75);
    rt::close_file(1);
    EXPECT_EQ(dir.read("t.tp"), c.can_write ? (c.can_read ? "aZc" : "Zbc") : "abc");
  }
}

// The rows mix errnos so that the first and last attempts map to different numbers: ENOENT,
// ENOENT, EACCES must give 70, where reporting the first failure would give 76.
TEST_F(Files, LastFailingAttemptDecidesTheError) {
  struct Case {
    std::array<int, 3> errors;
    int raised;
  };
  const Case cases[] = {
      {{ENOENT, ENOENT, EACCES}, 70},
      {{EACCES, EACCES, ENOENT}, 76},
      {{EACCES, EROFS, ENXIO}, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("last errno ") + strerror(c.errors[2]));
    rt::clear_error();
    FaultyOs os;
    // Each fault takes one attempt; a later fault is listed first so that it
    // counts every open, not only those the earlier ones let through.
    os.fail({Call::open, c.errors[2], "t.tp", 3, 1});
    os.fail({Call::open, c.errors[1], "t.tp", 2, 1});
    os.fail({Call::open, c.errors[0], "t.tp", 1, 1});
    rt::open_file("t.tp", rt::FileMode::binary, 1);
    EXPECT_EQ(rt::pending_error(), c.raised);
    EXPECT_EQ(rt::free_file_number(), 1);
  }
}

// The file appears at the open itself, before anything is written.
TEST_F(Files, MissingFileIsCreatedEmpty) {
  rt::open_file("new.tp", rt::FileMode::binary, 1);
  EXPECT_EQ(rt::pending_error(), 0);
  EXPECT_TRUE(dir.exists("new.tp"));
  EXPECT_EQ(rt::file_length(1), 0u);
  rt::close_file(1);
  EXPECT_EQ(dir.read("new.tp"), "");
}

TEST_F(Files, KeepNeverTruncates) {
  dir.write("t.tp", "older content");
  // No fault is set; the object is here to count the ftruncate calls.
  FaultyOs os;
  rt::open_file("t.tp", rt::FileMode::binary, 1, rt::OnOpen::keep);
  EXPECT_EQ(rt::pending_error(), 0);
  EXPECT_EQ(rt::file_length(1), 13u);
  rt::put_bytes(1, bytes("NEW"));
  rt::close_file(1);
  EXPECT_EQ(os.calls(Call::ftruncate), 0);
  // Writing starts at offset 0 and replaces three of the thirteen bytes, leaving the rest as they
  // were.
  EXPECT_EQ(dir.read("t.tp"), "NEWer content");
}

// A truncation that cannot be done is skipped without an error: the open still succeeds and the
// old content stays. The last row keeps data that is in use under another number.
TEST_F(Files, TruncateOnlyWithWriteAccessAndNoOtherNumber) {
  struct Case {
    const char* what;
    // 2 refuses read-write and read-only, so the file ends up write-only and is emptied; 1 leaves
    // it read-only and therefore intact.
    int failing_attempts;  // of the second open
    bool also_open_under_1;
    std::string left;      // the file once closed
  };
  const Case cases[] = {
      {"read-write", 0, false, ""},
      {"write only", 2, false, ""},
      {"read only", 1, false, "older content"},
      {"same file under another number", 0, true, "older content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::close_all_files();
    rt::clear_error();
    dir.write("w.wav", "older content");
    FaultyOs os;
    if (c.also_open_under_1) rt::open_file("w.wav", rt::FileMode::binary, 1);
    // Opens are counted by file name, so an earlier open under number 1 takes call 1 and the
    // attempts of the second open start at call 2.
    if (c.failing_attempts) os.fail({Call::open, EACCES, "w.wav", c.also_open_under_1 ? 2 : 1, c.failing_attempts});
    rt::open_file("w.wav", rt::FileMode::binary, 2, rt::OnOpen::truncate);
    EXPECT_EQ(rt::pending_error(), 0);
    rt::close_all_files();
    EXPECT_EQ(dir.read("w.wav"), c.left);
  }
}

// A read-write open is never a folder, so a failed look at what it opened does
// not fail it. Which file it is and its length then come from the name; when
// that look fails too, the file gets write access only if no other open file
// could be it.
TEST_F(Files, FailedLookAfterReadWriteOpenKeepsWriteAccess) {
  struct Case {
    const char* what;
    bool name_look_fails;
    bool other_file_open;
    bool can_write;
    std::string left;  // the file once closed
  };
  const Case cases[] = {
      {"look fails", false, false, true, "NEW"},
      {"look fails, another file open", false, true, true, "NEW"},
      {"both looks fail", true, false, true, "NEW"},
      {"both looks fail, another file open", true, true, false, "older content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::close_all_files();
    rt::clear_error();
    dir.write("w.wav", "older content");
    dir.write("o.tp", "other");
    FaultyOs os;
    if (c.other_file_open) rt::open_file("o.tp", rt::FileMode::binary, 1);
    os.fail({Call::fstat, EIO, "w.wav", 1, 1});
    if (c.name_look_fails) os.fail({Call::stat, EIO, "w.wav", 1, 1});
    rt::open_file("w.wav", rt::FileMode::binary, 2, rt::OnOpen::truncate);
    EXPECT_EQ(rt::pending_error(), 0);
    EXPECT_EQ(os.open_flags("w.wav").size(), 1u);  // the read-write attempt alone
    rt::put_bytes(2, bytes("NEW"));
    EXPECT_EQ(rt::pending_error(), c.can_write ? 0 : 75);
    rt::close_all_files();
    EXPECT_EQ(dir.read("w.wav"), c.left);
    EXPECT_EQ(dir.read("o.tp"), "other");
  }
}

// A second name of a file that is already open (a hard or a symbolic link) is
// bound for reading only: nothing written under the new number reaches it.
TEST_F(Files, SameFileUnderAnotherNumberGetsNoWriteAccess) {
  for (const bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    rt::close_all_files();
    rt::clear_error();
    ::unlink((dir.path() + "/w.wav").c_str());
    dir.write("t.tp", "abc");
    const std::string target = dir.path() + "/t.tp", name = dir.path() + "/w.wav";
    ASSERT_EQ(symbolic ? ::symlink("t.tp", name.c_str()) : ::link(target.c_str(), name.c_str()), 0);
    FaultyOs os;
    rt::open_file("t.tp", rt::FileMode::binary, 1);
    rt::open_file("w.wav", rt::FileMode::binary, 2, rt::OnOpen::truncate);
    EXPECT_EQ(rt::pending_error(), 0);
    EXPECT_EQ(bytes_of(2, 2), "ab");
    EXPECT_EQ(rt::pending_error(), 0);
    rt::put_bytes(2, bytes("Z"));
    EXPECT_EQ(rt::pending_error(), 75);
    EXPECT_EQ(rt::write_block(2, bytes("Z")), -1);
    rt::close_all_files();
    EXPECT_EQ(os.calls(Call::write), 0);
    EXPECT_EQ(os.calls(Call::ftruncate), 0);
    EXPECT_EQ(dir.read("t.tp"), "abc");
  }
}

// A folder raises 70, the number EISDIR maps to, takes no file number and is left in place.
TEST_F(Files, FolderIsNeverOpened) {
  ASSERT_EQ(mkdir((dir.path() + "/d.wav").c_str(), 0777), 0);
  FaultyOs os;
  rt::open_file("d.wav", rt::FileMode::binary, 1);
  EXPECT_EQ(rt::pending_error(), 70);
  EXPECT_EQ(rt::free_file_number(), 1);
  struct stat info;
  ASSERT_EQ(stat((dir.path() + "/d.wav").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// A missing file is made under its own name only: an open never creates one
// through a symbolic link, and refuses a dangling one as a name it may not
// open. A link to a file that exists is followed to it.
TEST_F(Files, OpenNeverCreatesAFileThroughALink) {
  ASSERT_EQ(mkdir((dir.path() + "/elsewhere").c_str(), 0777), 0);
  dir.write("elsewhere/old.tp", "old");
  ASSERT_EQ(::symlink("elsewhere/new.tp", (dir.path() + "/dangling.tp").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere/old.tp", (dir.path() + "/link.tp").c_str()), 0);
  rt::open_file("dangling.tp", rt::FileMode::binary, 1);
  EXPECT_EQ(rt::pending_error(), 70);
  EXPECT_EQ(rt::free_file_number(), 1);
  EXPECT_FALSE(dir.exists("elsewhere/new.tp"));
  rt::clear_error();
  rt::open_file("link.tp", rt::FileMode::binary, 2);
  EXPECT_EQ(rt::pending_error(), 0);
  EXPECT_EQ(bytes_of(2, 3), "old");
}

// An open that refuses a link where the name ends takes every such link, to
// whatever it leads, as a name it may not open, and touches nothing; a loop of
// links on the way to the name is a path not found, as for any open.
TEST_F(Files, OpenThatRefusesALinkWhereTheNameEnds) {
  ASSERT_EQ(mkdir((dir.path() + "/elsewhere").c_str(), 0777), 0);
  dir.write("elsewhere/theirs.wav", "theirs");
  struct Case {
    std::string name;
    const char* target;  // null: a plain file of that name
    int raised;
  };
  const Case cases[] = {
      {"plain.wav", nullptr, 0},
      {"file.wav", "elsewhere/theirs.wav", 70},
      {"dangling.wav", "elsewhere/new.wav", 70},
      {"folder.wav", "elsewhere", 70},
      {"self.wav", "self.wav", 70},
      {"loop/x.wav", "loop", 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt::close_all_files();
    rt::clear_error();
    const std::string entry = c.name.substr(0, c.name.find('/'));
    if (c.target) {
      ASSERT_EQ(::symlink(c.target, (dir.path() + "/" + entry).c_str()), 0);
    } else {
      dir.write(c.name, "older");
    }
    rt::open_file(c.name, rt::FileMode::binary, 1, rt::OnOpen::truncate, rt::LastLink::refuse);
    EXPECT_EQ(rt::pending_error(), c.raised);
    EXPECT_EQ(rt::free_file_number(), c.raised ? 1 : 2);
    rt::close_all_files();
    if (!c.target) {
      EXPECT_EQ(dir.read(c.name), "");
    }
    EXPECT_EQ(dir.read("elsewhere/theirs.wav"), "theirs");
    EXPECT_FALSE(dir.exists("elsewhere/new.wav"));
  }
}

// An open whose descriptor cannot be set to wait as usual is no open.
TEST_F(Files, OpenThatCannotBeSetToWaitFails) {
  dir.write("t.tp", "abc");
  FaultyOs os;
  os.fail({Call::fcntl, EIO, "t.tp", 1, 3});
  rt::open_file("t.tp", rt::FileMode::binary, 1);
  EXPECT_EQ(rt::pending_error(), 53);
  EXPECT_EQ(rt::free_file_number(), 1);
  EXPECT_EQ(os.calls(Call::close), 3);
}

// A FIFO with nobody at its other end: the read-only and the write-only
// attempts (what a user gets who may not have both) do not wait for a partner.
// The read-only one opens it, and its reads then wait for data as usual.
TEST_F(Files, NoOpenWaitsForTheOtherEndOfAFifo) {
  struct Case {
    int failing_attempts;
    int raised;
  };
  const Case cases[] = {{1, 0}, {2, 68}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_attempts == 1 ? "read only" : "write only");
    rt::close_all_files();
    rt::clear_error();
    const std::string fifo = dir.path() + "/f.tp";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    FaultyOs os;
    os.fail({Call::open, EACCES, "f.tp", 1, c.failing_attempts});
    // A guard that lets an open held by the system go, by opening both ends.
    std::mutex mutex;
    std::condition_variable opened;
    bool done = false, released = false;
    int other_end = -1;
    std::thread guard([&] {
      std::unique_lock lock(mutex);
      if (!opened.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
        released = true;
        other_end = ::open(fifo.c_str(), O_RDWR);
      }
    });
    rt::open_file("f.tp", rt::FileMode::binary, 1);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    opened.notify_all();
    guard.join();
    EXPECT_FALSE(released) << "the open waited for the other end";
    if (other_end >= 0) ::close(other_end);
    EXPECT_EQ(rt::pending_error(), c.raised);
    if (c.raised) continue;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::array<std::uint8_t, 2> target{0xEE, 0xEE};
    std::thread reader([&] { rt::get_bytes(1, target); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a reader that does not wait fails meanwhile
    ASSERT_EQ(::write(writer, "ab", 2), 2);
    reader.join();
    ::close(writer);
    EXPECT_EQ(rt::pending_error(), 0);
    EXPECT_EQ(target, (std::array<std::uint8_t, 2>{'a', 'b'}));
  }
}

TEST_F(Files, OpenFailuresOfTheFileSystem) {
  ASSERT_EQ(::symlink("loop", (dir.path() + "/loop").c_str()), 0);
  struct Case {
    std::string name;
    int raised;
  };
  const Case cases[] = {
      {"no-such-folder/x.tp", 76},
      {"loop/x.tp", 76},  // a folder on the way that is a link to itself
      {std::string(300, 'n') + ".tp", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    rt::clear_error();
    rt::open_file(c.name, rt::FileMode::binary, 1);
    EXPECT_EQ(rt::pending_error(), c.raised);
    EXPECT_EQ(rt::free_file_number(), 1);
  }
}

// The number is checked before the file is touched. Were the order reversed, the creating open
// would leave "t.tp" or "u.tp" behind despite the error.
TEST_F(Files, BadNumbers) {
  rt::open_file("t.tp", rt::FileMode::binary, 0);
  EXPECT_EQ(rt::pending_error(), 52);
  EXPECT_FALSE(dir.exists("t.tp"));
  rt::clear_error();
  rt::open_file("t.tp", rt::FileMode::binary, 1);
  ASSERT_EQ(rt::pending_error(), 0);
  rt::open_file("u.tp", rt::FileMode::binary, 1);
  EXPECT_EQ(rt::pending_error(), 55);
  EXPECT_FALSE(dir.exists("u.tp"));
}

TEST_F(Files, FileLength) {
  EXPECT_EQ(rt::file_length(1), 0u);
  EXPECT_EQ(rt::pending_error(), 52);
  rt::clear_error();

  dir.write("t.tp", "12345");
  FaultyOs os;
  rt::open_file("t.tp", rt::FileMode::binary, 1);
  ASSERT_EQ(rt::pending_error(), 0);
  EXPECT_EQ(rt::file_length(1), 5u);
  // The open asks for the file's kind itself; the lengths come after.
  os.fail({Call::fstat, EIO, "t.tp", 1});
  // A failed query returns 0 just as an empty file does, so a caller can tell them apart only by
  // the pending error.
  EXPECT_EQ(rt::file_length(1), 0u);
  EXPECT_EQ(rt::pending_error(), 54);
}

// The length is 4294967306, which would come back as 10 if it were cut to 32 bits anywhere on the
// way. Extending with ftruncate writes no data, so the file stays sparse where the file system
// supports holes.
TEST_F(Files, FileLengthBeyondFourGibibytes) {
  const std::uint64_t length = (std::uint64_t{1} << 32) + 10;
  {
    const int fd = ::open((dir.path() + "/big.tp").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    ::close(fd);
  }
  rt::open_file("big.tp", rt::FileMode::binary, 1);
  EXPECT_EQ(rt::file_length(1), length);
}

// Reading past the end is no error: the missing part becomes zeros, and a read that starts at the
// end gives zeros only. Callers cannot recognise the end from `get_bytes`. Filling with 0xEE first
// proves that the zeros were stored by the call.
TEST_F(Files, GetBytesFillsWithZerosAtTheEnd) {
  dir.write("t.tp", "ab");
  rt::open_file("t.tp", rt::FileMode::binary, 1);
  std::array<std::uint8_t, 4> target;
  target.fill(0xEE);
  rt::get_bytes(1, target);
  EXPECT_EQ(rt::pending_error(), 0);
  EXPECT_EQ(target, (std::array<std::uint8_t, 4>{'a', 'b', 0, 0}));
  target.fill(0xEE);
  rt::get_bytes(1, target);
  EXPECT_EQ(rt::pending_error(), 0);
  EXPECT_EQ(target, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// Unlike a read past the end, a failing read must not store zeros; both target bytes keep 0xEE.
TEST_F(Files, GetBytesFailuresLeaveTheTarget) {
  struct Case {
    const char* what;
    int number;      // file number read from
    int read_error;  // errno of the read (0 none)
    int raised;
  };
  const Case cases[] = {
      {"unbound number", 7, 0, 52},
      {"write-only file", 2, 0, 75},
      {"read refused", 1, EACCES, 70},
      {"read refused (EPERM)", 1, EPERM, 70},
      {"read fails", 1, EIO, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::close_all_files();
    rt::clear_error();
    dir.write("t.tp", "abcd");
    FaultyOs os;
    rt::open_file("t.tp", rt::FileMode::binary, 1);
    // Two refused attempts leave only write access. The fault names "w.tp", so "t.tp" stays
    // readable and writable.
    os.fail({Call::open, EACCES, "w.tp", 1, 2});
    rt::open_file("w.tp", rt::FileMode::binary, 2);  // write only
    ASSERT_EQ(rt::pending_error(), 0);
    if (c.read_error) os.fail({Call::read, c.read_error, "t.tp", 1, 1});
    std::array<std::uint8_t, 2> target{0xEE, 0xEE};
    rt::get_bytes(c.number, target);
    EXPECT_EQ(rt::pending_error(), c.raised);
    EXPECT_EQ(target, (std::array<std::uint8_t, 2>{0xEE, 0xEE}));
    rt::clear_error();
    // A failed read moves nothing: the next one starts where it would have.
    if (c.number == 1) {
      EXPECT_EQ(bytes_of(1, 1), "a");
    }
  }
}

// A failed write is not undone. In the short-write row two bytes reach the file, giving "XYcd"
// along with error 75. The fault covers one write only, so a retry of the remainder would have
// shown up as "XYZd".
TEST_F(Files, PutBytesFailures) {
  struct Case {
    const char* what;
    int number;
    int write_error;           // errno of the write (0 none)
    // 0 is a meaningful count, a write that moves nothing without an errno, so -1 has to stand for
    // no short write.
    ssize_t short_count;       // bytes the write moves (-1: no short write)
    int raised;
    std::string left;          // t.tp once closed
  };
  const Case cases[] = {
      {"whole write", 1, 0, -1, 0, "XYZd"},
      {"short write", 1, 0, 2, 75, "XYcd"},
      {"nothing written", 1, 0, 0, 75, "abcd"},
      {"write refused", 1, EACCES, -1, 70, "abcd"},
      {"disk full", 1, ENOSPC, -1, 75, "abcd"},
      {"unbound number", 7, 0, -1, 52, "abcd"},
      {"read-only file", 2, 0, -1, 75, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::close_all_files();
    rt::clear_error();
    dir.write("t.tp", "abcd");
    dir.write("r.tp", "abcd");
    FaultyOs os;
    rt::open_file("t.tp", rt::FileMode::binary, 1);
    // One refused attempt makes "r.tp" read-only under number 2.
    os.fail({Call::open, EACCES, "r.tp", 1, 1});
    rt::open_file("r.tp", rt::FileMode::binary, 2);  // read only
    ASSERT_EQ(rt::pending_error(), 0);
    if (c.write_error || c.short_count >= 0) os.fail({Call::write, c.write_error, "t.tp", 1, 1, c.short_count});
    rt::put_bytes(c.number, bytes("XYZ"));
    EXPECT_EQ(rt::pending_error(), c.raised);
    rt::close_all_files();
    EXPECT_EQ(dir.read("t.tp"), c.left);
    EXPECT_EQ(dir.read("r.tp"), "abcd");
  }
}

// Later errors are dropped, not queued: after the clear, 75 appears only because the write is
// tried again.
TEST_F(Files, OnlyTheFirstErrorStaysPending) {
  dir.write("r.tp", "abcd");
  FaultyOs os;
  os.fail({Call::open, EACCES, "r.tp", 1, 1});
  rt::open_file("r.tp", rt::FileMode::binary, 1);  // read only
  std::uint8_t b = 0;
  rt::get_bytes(9, {&b, 1});            // 52
  rt::put_bytes(1, bytes("x"));         // would be 75
  EXPECT_EQ(rt::file_length(8), 0u);    // would be 52 again
  EXPECT_EQ(rt::pending_error(), 52);
  rt::clear_error();
  rt::put_bytes(1, bytes("x"));
  EXPECT_EQ(rt::pending_error(), 75);
}

TEST_F(Files, CloseFile) {
  FaultyOs os;
  rt::close_file(3);  // nothing bound: passed over
  EXPECT_EQ(rt::pending_error(), 0);
  EXPECT_EQ(os.calls(Call::close), 0);
  rt::open_file("a.tp", rt::FileMode::binary, 1);
  rt::open_file("b.tp", rt::FileMode::binary, 2);
  // Taken after the opens, so that any closes made while opening do not count towards the one
  // expected below.
  const int closes = os.calls(Call::close);
  rt::close_file(1);
  EXPECT_EQ(os.calls(Call::close), closes + 1);
  EXPECT_EQ(rt::free_file_number(), 1);
  // A failure of the close itself is shown nowhere.
  os.fail({Call::close, EIO, "b.tp"});
  rt::close_file(2);
  EXPECT_EQ(rt::pending_error(), 0);
  EXPECT_EQ(rt::free_file_number(), 1);
  std::uint8_t b = 0;
  // `free_file_number` gives 1 whether or not 2 is free, so only this read shows that number 2 was
  // released despite the failed close.
  rt::get_bytes(2, {&b, 1});
  EXPECT_EQ(rt::pending_error(), 52);
}

// Names reach the system as they are, with no splitting at spaces, no wildcards and no options. As
// a pattern, "a*.wav" would also take "ab.wav" and "a.wav"; the bystanders are the files such a
// reading would hit.
TEST_F(Files, DeleteRemovesExactlyTheOneName) {
  struct Case {
    std::string name;
    std::vector<std::string> bystanders;
  };
  const Case cases[] = {
      {"my tape_0dB.wav", {"my", "tape_0dB.wav", "my tape"}},
      {"a*.wav", {"ab.wav", "a.wav", "a"}},
      {"-rf x.wav", {"x.wav", "-rf"}},
      {"-", {"x"}},
      {"t?_18dB.wav", {"tx_18dB.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, "old");
    for (const auto& b : c.bystanders) dir.write(b, "keep");
    rt::delete_file(c.name);
    EXPECT_EQ(rt::pending_error(), 0);
    EXPECT_FALSE(dir.exists(c.name));
    for (const auto& b : c.bystanders) {
      EXPECT_EQ(dir.read(b), "keep") << "bystander " << b;
      ::unlink((dir.path() + "/" + b).c_str());
    }
  }
}

// A backslash separates folders just as a slash does. Since neither a refused removal nor a
// missing file raises an error, a caller who needs certainty must test for the file afterwards.
TEST_F(Files, DeleteThroughBackslashesAndRefusedDelete) {
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0777), 0);
  dir.write("sub/y.wav", "old");
  rt::delete_file("sub\\y.wav");
  EXPECT_FALSE(dir.exists("sub/y.wav"));

  dir.write("z.wav", "old");
  FaultyOs os;
  os.fail({Call::unlink, EACCES, "z.wav"});
  rt::delete_file("z.wav");
  EXPECT_EQ(rt::pending_error(), 0);  // a refused removal reports nothing
  EXPECT_EQ(dir.read("z.wav"), "old");
  rt::delete_file("never-was.wav");
  EXPECT_EQ(rt::pending_error(), 0);
}

// A symbolic link is an entry of its own, whatever it leads to, unless that is
// a folder.
TEST_F(Files, FileExists) {
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir.path() + "/folder.tp").c_str(), 0777), 0);
  dir.write("sub/x.tp", "x");
  dir.write("plain.tp", "");
  for (const auto& [name, target] : {std::pair{"link.tp", "plain.tp"}, {"dangling.tp", "sub/missing.tp"},
                                     {"folderlink.tp", "folder.tp"}, {"loop.tp", "loop.tp"}}) {
    ASSERT_EQ(::symlink(target, (dir.path() + "/" + name).c_str()), 0);
  }
  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {"plain.tp", true},     {"sub/x.tp", true},   {"sub\\x.tp", true},
      {"folder.tp", false},   {"sub", false},       {"missing.tp", false},
      {"nofolder\\x.tp", false}, {"plain.tp/x", false}, {"", false},
      {"link.tp", true},      {"dangling.tp", true}, {"loop.tp", true},
      {"folderlink.tp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rt::file_exists(c.name), c.exists) << '"' << c.name << '"';
  EXPECT_EQ(rt::pending_error(), 0);
}

}  // namespace
