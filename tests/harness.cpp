/*
 * Runs a conversion on the program thread while the calling thread plays its user, and gives tests
 * control over memory, files and system calls. run() clears the shared runtime state, then loops
 * as a front end would: it answers boxes and key waits from the script until the program is done,
 * and hands back what was shown. TempDir gives a test its own working folder, and FaultyOs stands
 * between the runtime and the system, passing calls on unless a listed fault applies.
 */
#include "harness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "frontends/transcript.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/keys.h"
#include "runtime/program.h"

namespace {
thread_local bool refusing_memory = false;
}  // namespace

// The test binary's operator new, so that a test can take the memory away from
// one thread. The other forms of new and delete are kept in step with it; kept
// out of line, so that the compiler does not take them for a mismatched pair.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (refusing_memory) throw std::bad_alloc();
  // malloc may give null for a size of 0, which would look like exhausted memory, so at least one
  // byte is asked for.
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return refusing_memory ? nullptr : std::malloc(size ? size : 1);
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace harness {

void refuse_memory(bool refuse) { refusing_memory = refuse; }

std::vector<int> typed(std::string_view text) {
  std::vector<int> keys;
  // A line feed in the script stands for Enter, code 13. Reading through unsigned char keeps high
  // codes at 128 to 255 instead of letting them turn negative.
  for (unsigned char c : text) keys.push_back(c == '\n' ? 13 : c);
  return keys;
}

Run run(conv::Conversion& conversion, const Script& script,
        std::function<void(conv::Conversion&)> body) {
  rt::screen().reset();
  rt::keys().reset();
  rt::boxes().reset();
  rt::clear_error();
  rt::close_all_files();
  fe::Transcript transcript;
  // This has to follow the screen's reset, which drops the observer.
  rt::screen().set_observer(&transcript);

  std::mutex mutex;
  std::condition_variable woken;
  // Remembers a wake-up that arrives while the loop is busy and not yet waiting; a bare notify
  // would be lost then.
  bool poked = false;
  rt::set_frontend_wake([&] {
    std::lock_guard lock(mutex);
    poked = true;
    woken.notify_all();
  });

  Run result;
  rt::start_program([&] {
    if (body) {
      body(conversion);
    } else {
      conversion.run_conversion();
    }
  });
  std::size_t next_key = 0, next_answer = 0;
  std::uint64_t shown = 0;
  while (!rt::program_done()) {
    rt::frontend_awake();
    // The scripted user has no keys on their way: a flush is answered at once.
    if (const std::uint64_t drain = rt::keys().drain_request()) rt::keys().drained(drain);
    std::uint64_t serial = 0;
    if (auto box = rt::boxes().pending(&serial)) {
      // A box can still be pending on a later pass, so its serial decides whether it is new.
      // Without this it would be recorded twice and use up a second answer.
      if (serial != shown) {
        shown = serial;
        result.boxes.push_back(*box);
        if (script.while_box_shows) script.while_box_shows(*box);
        // A box with only an OK button uses up no scripted answer. Others take the next one in
        // order, and script.otherwise once the list has run out.
        rt::BoxAnswer answer = box->buttons == rt::BoxButtons::ok ? rt::BoxAnswer::ok
                               : next_answer < script.answers.size() ? script.answers[next_answer++]
                                                                    : script.otherwise;
        rt::boxes().answer(answer);
      }
    } else if (rt::keys().wants_key()) {
      if (next_key < script.keys.size()) {
        rt::keys().press(script.keys[next_key++]);
      } else {
        // A script that has run out of keys stops the program, which would otherwise wait for a
        // key for ever.
        rt::keys().request_stop();
      }
    }
    std::unique_lock lock(mutex);
    // The 20 ms limit makes the loop look at the state again even when no wake-up comes.
    woken.wait_for(lock, std::chrono::milliseconds(20), [&] { return poked; });
    poked = false;
  }
  // The thread must be finished before anything below: it calls the observer, and it uses body,
  // the mutex and the transcript, which live in this call or its caller.
  rt::finish_program();
  rt::set_frontend_wake({});
  rt::screen().set_observer(nullptr);
  result.screen = rt::screen().view();
  result.transcript = transcript.take();
  result.keys_left = static_cast<int>(script.keys.size() - next_key);
  return result;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/morvel-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  char here[4096];
  previous_ = getcwd(here, sizeof here) ? here : "/";
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
}

TempDir::~TempDir() {
  // Leaves the folder before deleting it. If that fails, the folder is left in place.
  if (chdir(previous_.c_str()) != 0) return;
  // Permissions are given back first, so that folders a test made unreadable or unwritable can
  // still be emptied.
  std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (system(command.c_str()) != 0) return;
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

std::string TempDir::read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string; exists() tells a missing file from an
  // empty one.
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TempDir::exists(const std::string& name) const {
  return access((path_ + "/" + name).c_str(), F_OK) == 0;
}

std::string row(const rt::ScreenState& screen, int row_number_from_1) {
  return std::string(screen.row_text(row_number_from_1 - 1));
}

FaultyOs::FaultyOs() { rt::set_os(this); }
FaultyOs::~FaultyOs() { rt::set_os(nullptr); }

int FaultyOs::calls(Call call) const {
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<int> FaultyOs::open_flags(const std::string& path) const {
  std::vector<int> flags;
  for (const auto& [p, f] : opens_) {
    if (p.find(path) != std::string::npos) flags.push_back(f);
  }
  return flags;
}

// Counts the call, then gives the first fault that applies, or null. A fault's path matches as a
// substring, so an empty one fits every path. Its calls are numbered from 1: from 2 with count 3
// hits the second, third and fourth matching calls, and a negative count has no end. Faults listed
// after the one returned do not count this call.
FaultyOs::Fault* FaultyOs::meets(Call call, const std::string& path) {
  ++counts_[call];
  for (Fault& fault : faults_) {
    if (fault.call != call || path.find(fault.path) == std::string::npos) continue;
    const int n = ++fault.seen;
    if (n >= fault.from && (fault.count < 0 || n < fault.from + fault.count)) return &fault;
  }
  return nullptr;
}

std::string FaultyOs::path_of(int fd) const {
  auto it = paths_.find(fd);
  return it == paths_.end() ? std::string{} : it->second;
}

int FaultyOs::open(const char* path, int flags, mode_t mode) {
  // Noted before any fault is met, so open_flags() also lists opens that failed.
  opens_.emplace_back(path, flags);
  if (Fault* f = meets(Call::open, path)) return errno = f->error, -1;
  const int fd = PosixOs::open(path, flags, mode);
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

ssize_t FaultyOs::read(int fd, void* buffer, size_t count) {
  if (Fault* f = meets(Call::read, path_of(fd))) {
    // A negative short_count makes the call fail with the fault's error. Otherwise the real read
    // goes ahead with a smaller limit: 3 turns a request for 10 bytes into one for 3, and 0 looks
    // like the end of the file.
    if (f->short_count < 0) return errno = f->error, -1;
    return PosixOs::read(fd, buffer, std::min<size_t>(count, static_cast<size_t>(f->short_count)));
  }
  return PosixOs::read(fd, buffer, count);
}

ssize_t FaultyOs::write(int fd, const void* buffer, size_t count) {
  if (Fault* f = meets(Call::write, path_of(fd))) {
    if (f->short_count < 0) return errno = f->error, -1;
    return PosixOs::write(fd, buffer, std::min<size_t>(count, static_cast<size_t>(f->short_count)));
  }
  return PosixOs::write(fd, buffer, count);
}

int FaultyOs::fstat(int fd, struct stat* info) {
  if (Fault* f = meets(Call::fstat, path_of(fd))) return errno = f->error, -1;
  return PosixOs::fstat(fd, info);
}

int FaultyOs::stat(const char* path, struct stat* info) {
  if (Fault* f = meets(Call::stat, path)) return errno = f->error, -1;
  return PosixOs::stat(path, info);
}

int FaultyOs::lstat(const char* path, struct stat* info) {
  if (Fault* f = meets(Call::lstat, path)) return errno = f->error, -1;
  return PosixOs::lstat(path, info);
}

int FaultyOs::unlink(const char* path) {
  if (Fault* f = meets(Call::unlink, path)) return errno = f->error, -1;
  return PosixOs::unlink(path);
}

int FaultyOs::ftruncate(int fd, off_t length) {
  if (Fault* f = meets(Call::ftruncate, path_of(fd))) return errno = f->error, -1;
  return PosixOs::ftruncate(fd, length);
}

off_t FaultyOs::lseek(int fd, off_t offset, int whence) {
  if (Fault* f = meets(Call::lseek, path_of(fd))) return errno = f->error, -1;
  return PosixOs::lseek(fd, offset, whence);
}

int FaultyOs::fcntl(int fd, int command, int argument) {
  if (Fault* f = meets(Call::fcntl, path_of(fd))) return errno = f->error, -1;
  return PosixOs::fcntl(fd, command, argument);
}

int FaultyOs::close(int fd) {
  const std::string path = path_of(fd);
  // The path is copied out first because the fault is matched by it. The entry goes because the
  // system may give the same number to another file.
  paths_.erase(fd);
  if (Fault* f = meets(Call::close, path)) {
    // The descriptor is really closed even when failure is reported, so it does not leak. errno is
    // set afterwards, as the real close may change it.
    PosixOs::close(fd);
    return errno = f->error, -1;
  }
  return PosixOs::close(fd);
}

}  // namespace harness
