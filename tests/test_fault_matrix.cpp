// Exhaustive fault sweeps: every OS call that a whole conversion makes is failed
// in turn, once (transient) and from then on (persistent), with each class of
// error the translation tells apart, and with Yes and No answers to the reports.
//
// A clean run is traced first, so that each call can be put down to the
// operation it belongs to (the tape's existence test, the open of the wave file,
// the fifth header field, the second block of samples, ...). What each faulted
// run must show is then worked out from that operation alone by a small model of
// the promises: which report (number and line) each failing operation brings,
// that Yes goes on with the next operation and retries nothing, that a failed
// write does not move the position, that No ends at once without the key prompt,
// and that the sample loop's block requests never show through: after a block
// request that fails, Samples go with requests of their own, each with its
// report, until one whose requests work takes the loop back to blocks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "harness.h"
#include "wave_header.h"

namespace {

using Call = harness::FaultyOs::Call;

// ---------------------------------------------------------------------------
// What the user is promised.

std::string message_of(int number) {
  static const std::map<int, std::string> messages = {
      {52, "Bad file name or number"}, {53, "File not found"},    {54, "Bad file mode"},
      {64, "Bad file name"},           {68, "Device unavailable"}, {70, "Permission denied"},
      {75, "Path/File access error"},  {76, "Path not found"}};
  auto it = messages.find(number);
  return it == messages.end() ? "?" : it->second;
}

struct HeaderField {
  std::string bytes;
  int step;
};

// The thirteen writes of the header, in file order, with their widths and lines.
std::vector<HeaderField> header_fields(std::uint32_t samples) {
  const struct {
    std::size_t width;
    int step;
  } writes[] = {{4, 102}, {4, 104}, {4, 105}, {4, 106}, {4, 108}, {2, 110}, {2, 112},
                {4, 114}, {4, 116}, {2, 118}, {2, 120}, {4, 121}, {4, 123}};
  const std::string header = oracle::wave_header(samples);
  std::vector<HeaderField> fields;
  std::size_t at = 0;
  for (const auto& w : writes) {
    fields.push_back({header.substr(at, w.width), w.step});
    at += w.width;
  }
  return fields;
}

std::uint8_t full_scale(std::uint8_t byte) { return byte & 0x80 ? 255 : 0; }

// A way for a call to fail: with an errno, or by moving fewer bytes (read and
// write only). `number` is the report it brings where the operation reports it.
struct Class {
  const char* name;
  int error;
  int short_count;  // -1: fails with `error`
  int number;
};

// Open (and the check of what was opened): the cause decides the number.
const std::vector<Class> kOpenClasses = {
    {"ENOENT", ENOENT, -1, 76}, {"EACCES", EACCES, -1, 70},      {"ENXIO", ENXIO, -1, 68},
    {"ENAMETOOLONG", ENAMETOOLONG, -1, 64}, {"EIO", EIO, -1, 53}};
// A read that comes short is the end of the file: no error, the rest is 0.
const std::vector<Class> kReadClasses = {
    {"EACCES", EACCES, -1, 70}, {"EIO", EIO, -1, 75}, {"short0", 0, 0, 0}};
// A write that comes short is an error.
const std::vector<Class> kWriteClasses = {{"EACCES", EACCES, -1, 70}, {"ENOSPC", ENOSPC, -1, 75},
                                          {"EIO", EIO, -1, 75},       {"short0", 0, 0, 75},
                                          {"short1", 0, 1, 75}};
// Calls whose failure nobody reports.
const std::vector<Class> kSilentClasses = {{"EACCES", EACCES, -1, 0}, {"EIO", EIO, -1, 0}};

const std::vector<Class>& classes_of(Call call) {
  switch (call) {
    case Call::open: case Call::fstat: return kOpenClasses;
    case Call::read: return kReadClasses;
    case Call::write: return kWriteClasses;
    default: return kSilentClasses;
  }
}

const char* call_name(Call call) {
  switch (call) {
    case Call::open: return "open";
    case Call::read: return "read";
    case Call::write: return "write";
    case Call::fstat: return "fstat";
    case Call::stat: return "stat";
    case Call::lstat: return "lstat";
    case Call::unlink: return "unlink";
    case Call::ftruncate: return "ftruncate";
    case Call::lseek: return "lseek";
    case Call::fcntl: return "fcntl";
    case Call::close: return "close";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// The setting of one sweep: a tape image, a gain, maybe an older wave file.

struct Fixture {
  std::string tape_name;
  std::string tape;
  int gain;
  std::string older_wave;  // empty: none
  std::string wave_name() const {
    return tape_name.substr(0, tape_name.size() - 3) + (gain ? "_18dB.wav" : "_0dB.wav");
  }
  std::uint32_t samples() const { return static_cast<std::uint32_t>(tape.size()); }
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 255);
  return bytes;
}

// ---------------------------------------------------------------------------
// The clean run, traced: each call put down to its operation.

enum class Role {
  tape_stat, wave_stat, wave_unlink, tape_open, tape_check, tape_length, wave_open,
  wave_check, truncate, header, block_read, block_write, close_tape, close_wave, unknown
};

const char* role_name(Role role) {
  static const char* names[] = {"tape image test", "wave file test", "removal of the older wave file",
                                "tape image open", "check of the opened tape image", "tape image length",
                                "wave file open", "check of the opened wave file", "truncation",
                                "header field", "block read", "block write", "tape image close",
                                "wave file close", "unknown"};
  return names[static_cast<int>(role)];
}

struct Op {
  Role role = Role::unknown;
  int index = 0;  // the header field (0..12) or the block (0..)
  std::string path;
};

class TracingOs : public harness::FaultyOs {
 public:
  struct Entry {
    Call call;
    std::string path;
    size_t size = 0;
    long result = 0;
  };
  std::vector<Entry> log;

  int open(const char* path, int flags, mode_t mode) override {
    const int fd = FaultyOs::open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    log.push_back({Call::open, path, 0, fd});
    return fd;
  }
  ssize_t read(int fd, void* buffer, size_t count) override {
    const ssize_t got = FaultyOs::read(fd, buffer, count);
    log.push_back({Call::read, paths_[fd], count, got});
    return got;
  }
  ssize_t write(int fd, const void* buffer, size_t count) override {
    const ssize_t put = FaultyOs::write(fd, buffer, count);
    log.push_back({Call::write, paths_[fd], count, put});
    written_.append(static_cast<const char*>(buffer), put > 0 ? put : 0);
    return put;
  }
  int fstat(int fd, struct stat* info) override {
    const int r = FaultyOs::fstat(fd, info);
    log.push_back({Call::fstat, paths_[fd], 0, fd});
    return r;
  }
  int stat(const char* path, struct stat* info) override {
    const int r = FaultyOs::stat(path, info);
    log.push_back({Call::stat, path, 0, r});
    return r;
  }
  int lstat(const char* path, struct stat* info) override {
    const int r = FaultyOs::lstat(path, info);
    log.push_back({Call::lstat, path, 0, r});
    return r;
  }
  int unlink(const char* path) override {
    const int r = FaultyOs::unlink(path);
    log.push_back({Call::unlink, path, 0, r});
    return r;
  }
  int ftruncate(int fd, off_t length) override {
    const int r = FaultyOs::ftruncate(fd, length);
    log.push_back({Call::ftruncate, paths_[fd], 0, r});
    return r;
  }
  int close(int fd) override {
    log.push_back({Call::close, paths_[fd], 0, fd});
    return FaultyOs::close(fd);
  }
  const std::string& written() const { return written_; }

 private:
  std::map<int, std::string> paths_;
  std::string written_;
};

struct Trace {
  std::map<Call, std::vector<Op>> ops;  // per kind, in call order
  std::vector<std::int64_t> blocks;     // Samples in each block
};

// ---------------------------------------------------------------------------
// The model: what a run with one fault must show.

struct Event {
  enum Kind { box, bytes, notice, removed, emptied, creating, dot } kind;
  int number = 0;
  int step = 0;
  std::string data;
};

struct Expected {
  std::vector<Event> events;
  int not_found = 0;      // "File doesn't exist!" printed
  bool stuck_in_dialogue = false;
};

struct FaultCase {
  Call call;
  int op;  // 1-based, among the clean run's calls of that kind
  bool persistent;
  Class cls;
  int single_sample = 0;  // >0: the block fails once, then the call of the kind that many after it once
  int stretch = 0;        // >0: the block and the next `stretch` calls of its kind fail
  long cut = -1;          // >=0: the tape image is cut to that length while the first report waits
};

// The events up to the `max_boxes`-th report at most: a run answered No there
// shows nothing after it.
Expected model(const Fixture& fx, const Trace& trace, const FaultCase& fc,
               int max_boxes = std::numeric_limits<int>::max()) {
  Expected ex;
  int boxes = 0;
  auto role_of = [&](Call call, int op) -> Op {
    const auto& ops = trace.ops.at(call);
    return op >= 1 && op <= static_cast<int>(ops.size()) ? ops[op - 1] : Op{};
  };
  const Op target = role_of(fc.call, fc.op);
  // True when the clean run's `op`-th call of `call` fails once it is made.
  auto fails = [&](Call call, Role role, int index = 0) {
    if (call != fc.call) return false;
    const auto& ops = trace.ops.at(call);
    for (int i = 0; i < static_cast<int>(ops.size()); ++i) {
      if (ops[i].role == role && ops[i].index == index) {
        return fc.persistent ? i + 1 >= fc.op : i + 1 == fc.op;
      }
    }
    return false;
  };
  // The tape image as the reads find it: cut once the first report shows.
  std::size_t tape_length = fx.tape.size();
  auto box = [&](int number, int step) {
    if (boxes == 0 && fc.cut >= 0) tape_length = std::min(tape_length, static_cast<std::size_t>(fc.cut));
    ++boxes;
    ex.events.push_back({Event::box, number, step, {}});
  };
  auto bytes = [&](std::string_view data) {
    if (!ex.events.empty() && ex.events.back().kind == Event::bytes) {
      ex.events.back().data += data;  // one event for a run of writes: the tapes are long
    } else {
      ex.events.push_back({Event::bytes, 0, 0, std::string(data)});
    }
  };

  // The tape image question: a failed test is a missing file, asked again.
  if (fails(Call::lstat, Role::tape_stat)) {
    ex.not_found = fc.persistent ? 3 : 1;  // the names typed run out
    ex.stuck_in_dialogue = fc.persistent;
    if (fc.persistent) return ex;
  }

  // The tape image's open: once an attempt failed, the later attempts fail too
  // only when the fault persists, and a later attempt that works opens the tape
  // read only, which is all the conversion needs. A failed check of what the
  // read-write attempt opened fails nothing: that open is never a folder.
  const bool tape_open_fails = fc.persistent && fails(Call::open, Role::tape_open);
  std::uint32_t count = fx.samples();
  if (tape_open_fails) {
    box(fc.cls.number, 83);
    box(52, 86);
    count = 0;
  } else if (fails(Call::fstat, Role::tape_length)) {
    box(54, 86);
    count = 0;
  }

  // An older wave file: tested, announced, removed (a refused removal is silent).
  const bool older = !fx.older_wave.empty();
  const bool seen = older && !fails(Call::lstat, Role::wave_stat);
  const bool gone = seen && !fails(Call::unlink, Role::wave_unlink);
  if (seen) ex.events.push_back({Event::notice, 0, 0, {}});
  if (gone) ex.events.push_back({Event::removed, 0, 0, {}});

  // The wave file's open: the same attempts as the tape's; a read-only one
  // makes every write report 75, a failed one every write 52.
  enum { writable, read_only, unbound } wave = writable;
  if (fc.persistent && fails(Call::open, Role::wave_open)) {
    wave = unbound;
    box(fc.cls.number, 99);
  } else if (fails(Call::open, Role::wave_open)) {
    wave = read_only;
  }
  // An older file that stayed is emptied by an open that gets write access.
  if (older && !gone && wave == writable) ex.events.push_back({Event::emptied, 0, 0, {}});

  // One write: what it leaves in the file and what it reports. Nothing is
  // retried, and the position moves by what was written only.
  auto write = [&](std::string_view data, int step, bool failing) {
    if (wave == unbound) return box(52, step);
    if (wave == read_only) return box(75, step);
    if (!failing) return bytes(data);
    const std::size_t put = fc.cls.short_count < 0 ? 0 : std::min<std::size_t>(data.size(), fc.cls.short_count);
    if (put > 0) bytes(data.substr(0, put));
    if (put < data.size()) box(fc.cls.number, step);
  };

  const auto fields = header_fields(count);
  for (int i = 0; i < 13; ++i) write(fields[i].bytes, fields[i].step, fails(Call::write, Role::header, i));
  if (boxes >= max_boxes) return ex;

  ex.events.push_back({Event::creating, 0, 0, {}});
  std::uint8_t previous = 0;  // the Sample as last written; 0 before the first
  std::size_t position = 0;   // in the tape image: a read that got nothing leaves it
  std::int64_t sample = 1;
  for (int b = 0; sample <= count; ++b) {
    const std::int64_t start = sample;
    const std::int64_t size = b < static_cast<int>(trace.blocks.size()) ? trace.blocks[b] : count;
    // A block request that fails, or comes short, leaves the next Sample to
    // requests of its own, and so each Sample after it while these fail: if the
    // fault persists, or for the Samples of a chosen stretch. The call right
    // after the failed block's is the first Sample's own; any later one falls
    // on the blocks that follow it, where a failure shows nothing.
    const bool singles_read_fail = fc.persistent && fails(Call::read, Role::block_read, b);
    const bool singles_write_fail = fc.persistent && fails(Call::write, Role::block_write, b);
    const int own_failing = fc.stretch > 0 ? fc.stretch : fc.single_sample == 1 ? 1 : 0;
    const bool read_chosen = own_failing > 0 && target.role == Role::block_read && target.index == b;
    const bool write_chosen = own_failing > 0 && target.role == Role::block_write && target.index == b;
    for (; sample < start + size && sample <= count; ++sample) {
      const std::int64_t in_block = sample - start + 1;
      std::uint8_t value;
      if (singles_read_fail || (read_chosen && in_block <= own_failing)) {
        if (fc.cls.short_count >= 0) {
          value = 0;  // nothing obtained: as at the end of the file
        } else {
          box(fc.cls.number, 131);
          value = previous;
        }
      } else {
        value = position < tape_length ? static_cast<std::uint8_t>(fx.tape[position]) : 0;
        ++position;
      }
      if (fx.gain) value = full_scale(value);
      const char byte = static_cast<char>(value);
      write({&byte, 1}, 139,
            singles_write_fail || (write_chosen && in_block <= own_failing));
      previous = value;
      if (boxes >= max_boxes) return ex;
      if (sample >= 65537 && (sample - 65537) % 65536 == 0) ex.events.push_back({Event::dot, 0, 0, {}});
    }
  }
  return ex;
}

// ---------------------------------------------------------------------------
// Running one case.

int open_descriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

struct Answers {
  int no_at = 0;  // 0: Yes to every box; k: Yes to the boxes before the k-th, No to it
  std::string name() const { return no_at ? "No@" + std::to_string(no_at) : "Yes-all"; }
};

struct Outcome {
  harness::Run run;
  std::string wave;
  std::string tape;
  int fds_before = 0;
  int fds_after = 0;
};

// Runs the whole dialogue and conversion under whatever Os is in place.
Outcome execute(const harness::TempDir& dir, const Fixture& fx, int names_typed, const Answers& answers,
                std::function<void(const rt::Box&)> while_box_shows = {}) {
  ::unlink((dir.path() + "/" + fx.wave_name()).c_str());
  dir.write(fx.tape_name, fx.tape);
  if (!fx.older_wave.empty()) dir.write(fx.wave_name(), fx.older_wave);
  std::string typed;
  for (int i = 0; i < names_typed; ++i) typed += fx.tape_name + "\n";
  typed += std::to_string(fx.gain) + "\n";
  auto keys = harness::typed(typed);
  keys.push_back('x');  // for the key prompt
  harness::Script script;
  script.keys = keys;
  if (answers.no_at) {
    script.answers.assign(answers.no_at - 1, rt::BoxAnswer::yes);
    script.answers.push_back(rt::BoxAnswer::no);
  }
  script.while_box_shows = std::move(while_box_shows);
  Outcome out;
  out.fds_before = open_descriptors();
  conv::Conversion conversion;
  out.run = harness::run(conversion, script);
  out.fds_after = open_descriptors();
  out.wave = dir.read(fx.wave_name());
  out.tape = dir.read(fx.tape_name);
  return out;
}

Trace trace_clean_run(const harness::TempDir& dir, const Fixture& fx) {
  Trace trace;
  TracingOs os;
  const Outcome out = execute(dir, fx, 1, {});
  EXPECT_TRUE(out.run.boxes.empty());

  // The expected wave file of a clean run, from the rules alone.
  std::string samples = fx.tape;
  if (fx.gain) {
    for (char& c : samples) c = static_cast<char>(full_scale(static_cast<std::uint8_t>(c)));
  }
  const std::string header = oracle::wave_header(fx.samples());
  EXPECT_EQ(out.wave, header + samples) << "clean run";
  EXPECT_EQ(os.written(), header + samples) << "clean run: the bytes the wave file was sent";

  const std::string tape = fx.tape_name, wave = fx.wave_name();
  auto on = [](const std::string& path, const std::string& name) { return path.find(name) != std::string::npos; };
  std::size_t wave_offset = 0;
  int field = 0;
  const TracingOs::Entry* previous = nullptr;
  for (const auto& e : os.log) {
    Op op;
    op.path = e.path;
    switch (e.call) {
      case Call::stat: case Call::lseek: case Call::fcntl:
        break;  // none where every name is a plain file and nothing fails
      case Call::lstat:
        op.role = on(e.path, wave) ? Role::wave_stat : on(e.path, tape) ? Role::tape_stat : Role::unknown;
        break;
      case Call::unlink:
        op.role = on(e.path, wave) ? Role::wave_unlink : Role::unknown;
        break;
      case Call::open:
        op.role = on(e.path, wave) ? Role::wave_open : on(e.path, tape) ? Role::tape_open : Role::unknown;
        break;
      case Call::fstat: {
        // A look at what an open has just got belongs to that open.
        const bool check = previous && previous->call == Call::open && previous->result == e.result;
        if (on(e.path, wave)) op.role = check ? Role::wave_check : Role::unknown;
        else if (on(e.path, tape)) op.role = check ? Role::tape_check : Role::tape_length;
        break;
      }
      case Call::ftruncate:
        op.role = Role::truncate;
        break;
      case Call::close:
        op.role = on(e.path, wave) ? Role::close_wave : on(e.path, tape) ? Role::close_tape : Role::unknown;
        break;
      case Call::write:
        if (!on(e.path, wave)) break;
        if (wave_offset < 44) {
          op.role = Role::header;
          op.index = field++;
        } else {
          op.role = Role::block_write;
          op.index = static_cast<int>(trace.ops[Call::write].size()) - 13;
        }
        wave_offset += e.size;
        break;
      case Call::read:
        if (!on(e.path, tape)) break;
        op.role = Role::block_read;
        op.index = static_cast<int>(trace.blocks.size());
        trace.blocks.push_back(static_cast<std::int64_t>(e.size));
        break;
    }
    EXPECT_NE(op.role, Role::unknown) << "clean run: unexpected " << call_name(e.call) << " on '" << e.path << "'";
    trace.ops[e.call].push_back(op);
    previous = &e;
  }
  // Each header field is one write request of its own bytes.
  EXPECT_EQ(field, 13);
  // The block writes move exactly what the block reads brought.
  std::int64_t read_total = 0;
  for (auto n : trace.blocks) read_total += n;
  EXPECT_EQ(read_total, static_cast<std::int64_t>(fx.samples()));
  for (Call c : {Call::open, Call::read, Call::write, Call::fstat, Call::stat, Call::lstat, Call::unlink,
                 Call::ftruncate, Call::close}) {
    trace.ops[c];  // every kind present, maybe empty
  }
  return trace;
}

std::string describe(const Fixture& fx, const FaultCase& fc, const Trace& trace, const Answers& a) {
  std::ostringstream s;
  const auto& ops = trace.ops.at(fc.call);
  const Op op = fc.op >= 1 && fc.op <= static_cast<int>(ops.size()) ? ops[fc.op - 1] : Op{};
  s << "tape " << fx.tape_name << " (" << fx.tape.size() << " bytes, gain " << fx.gain
    << (fx.older_wave.empty() ? "" : ", older wave file") << "): " << call_name(fc.call) << " #" << fc.op
    << " (" << role_name(op.role) << " " << op.index + 1 << " on '" << op.path << "') "
    << (fc.persistent ? "persistent" : "transient") << " " << fc.cls.name;
  if (fc.single_sample) s << ", then the call " << fc.single_sample << " after it";
  if (fc.stretch) s << ", and the " << fc.stretch << " calls after it";
  if (fc.cut >= 0) s << ", the tape cut to " << fc.cut << " while the first report waits";
  s << ", " << a.name();
  return s.str();
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Runs one case and checks everything the model says, and that it makes at most
// `max_calls` calls of the failing kind (0: any number); false when it failed.
bool check(const harness::TempDir& dir, const Fixture& fx, const Trace& trace, const FaultCase& fc,
           const Answers& answers, int max_calls = 0) {
  const std::string what = describe(fx, fc, trace, answers);
  const Expected ex = answers.no_at ? model(fx, trace, fc, answers.no_at) : model(fx, trace, fc);

  harness::FaultyOs os;
  if (fc.single_sample) {
    // Counted over every call of the kind: the block's call and the Samples' own.
    os.fail({fc.call, fc.cls.error, "", fc.op + fc.single_sample, 1, fc.cls.short_count});
  }
  os.fail({fc.call, fc.cls.error, "", fc.op, fc.persistent ? -1 : 1 + fc.stretch, fc.cls.short_count});
  const Role role = fc.op <= static_cast<int>(trace.ops.at(fc.call).size())
                        ? trace.ops.at(fc.call)[fc.op - 1].role : Role::unknown;
  const int names = role == Role::tape_stat ? 2 : 1;
  bool cut = false;
  const Outcome out = execute(dir, fx, names, answers, [&](const rt::Box&) {
    if (fc.cut < 0 || cut) return;
    cut = true;
    EXPECT_EQ(::truncate((dir.path() + "/" + fx.tape_name).c_str(), fc.cut), 0);
  });

  // Walk the expected events as the answers cut them.
  std::vector<std::pair<int, int>> boxes;
  std::string written;
  bool notice = false, removed = false, emptied = false, creating = false, ended_by_no = false;
  int dots = 0;
  for (const Event& e : ex.events) {
    if (e.kind == Event::box) {
      boxes.emplace_back(e.number, e.step);
      if (answers.no_at && static_cast<int>(boxes.size()) == answers.no_at) {
        ended_by_no = true;
        break;
      }
    } else if (e.kind == Event::bytes) {
      written += e.data;
    } else if (e.kind == Event::notice) {
      notice = true;
    } else if (e.kind == Event::emptied) {
      emptied = true;
    } else if (e.kind == Event::removed) {
      removed = true;
    } else if (e.kind == Event::creating) {
      creating = true;
    } else {
      ++dots;
    }
  }
  const bool reached_end = !ended_by_no && !ex.stuck_in_dialogue;

  std::ostringstream problems;
  auto expect = [&](bool condition, const std::string& text) {
    if (!condition) problems << "\n  " << text;
  };

  // The reports: their titles and texts, in order.
  std::ostringstream want, got;
  for (auto [number, step] : boxes) want << " " << number << "@" << step;
  for (const auto& b : out.run.boxes) {
    std::string line = b.text.substr(0, b.text.find('\n'));
    got << " " << (b.title.rfind("Unhandled Error #", 0) == 0 ? b.title.substr(17) : "[" + b.title + "]") << "@"
        << (line.rfind("Line: ", 0) == 0 ? line.substr(6, line.find(' ', 6) - 6) : "[" + line + "]");
  }
  bool boxes_ok = out.run.boxes.size() == boxes.size();
  for (std::size_t i = 0; boxes_ok && i < boxes.size(); ++i) {
    const auto& b = out.run.boxes[i];
    boxes_ok = b.buttons == rt::BoxButtons::yes_no &&
               b.title == "Unhandled Error #" + std::to_string(boxes[i].first) &&
               b.text == "Line: " + std::to_string(boxes[i].second) + " (in main module)\n" +
                             message_of(boxes[i].first) + "\nContinue?";
  }
  auto shorten = [](const std::string& s) { return s.size() > 300 ? s.substr(0, 300) + " ..." : s; };
  expect(boxes_ok, "reports: want" + shorten(want.str()) + "\n           got" + shorten(got.str()));

  // The wave file holds what the surviving writes wrote. An older file that
  // would not go is emptied when the open gets write access, so none of its
  // bytes stay behind the new ones; opened for reading only, it stays as it was.
  std::string wave = written;
  if (!removed && !emptied && !fx.older_wave.empty()) wave = fx.older_wave;
  if (out.wave != wave) {
    std::size_t at = 0;
    while (at < out.wave.size() && at < wave.size() && out.wave[at] == wave[at]) ++at;
    expect(false, "wave file: want " + std::to_string(wave.size()) + " bytes, got " +
                      std::to_string(out.wave.size()) + ", first difference at " + std::to_string(at));
  }
  const std::string tape = cut ? fx.tape.substr(0, static_cast<std::size_t>(fc.cut)) : fx.tape;
  expect(cut == (fc.cut >= 0 && !boxes.empty()), "the tape was cut only if a report showed");
  expect(out.tape == tape, "the tape image changed");
  expect(out.fds_after == out.fds_before, "descriptors open: " + std::to_string(out.fds_before) + " before, " +
                                              std::to_string(out.fds_after) + " after");

  const std::string& t = out.run.transcript;
  expect(count_of(t, "File doesn't exist!") == ex.not_found,
         "\"File doesn't exist!\" " + std::to_string(count_of(t, "File doesn't exist!")) + " times, want " +
             std::to_string(ex.not_found));
  if (!ex.stuck_in_dialogue) {
    expect((t.find("Deleting existing wave file") != std::string::npos) == notice,
           notice ? "no deletion notice" : "a deletion notice");
  }
  const auto creating_at = t.find("Creating wave file");
  expect((creating_at != std::string::npos) == creating, creating ? "no progress line" : "a progress line");
  if (creating_at != std::string::npos) {
    int shown = 0;
    for (auto i = creating_at + 18; i < t.size() && t[i] == '.'; ++i) ++shown;
    expect(shown == dots, "dots: want " + std::to_string(dots) + ", got " + std::to_string(shown));
  }
  expect((t.find("File created successfully!") != std::string::npos) == reached_end,
         reached_end ? "no success message" : "a success message");
  expect((t.find("Press any key to continue") != std::string::npos) == reached_end,
         reached_end ? "no key prompt" : "a key prompt");
  if (reached_end) {
    expect(harness::row(out.run.screen, 25).rfind("Press any key to continue", 0) == 0, "the prompt is not on row 25");
  }
  // The key for the prompt is taken only when the prompt is reached.
  expect(out.run.keys_left == (reached_end || ex.stuck_in_dialogue ? 0 : 1),
         "keys left: " + std::to_string(out.run.keys_left));

  if (max_calls > 0) {
    expect(os.calls(fc.call) <= max_calls, std::string(call_name(fc.call)) + " calls: " +
                                               std::to_string(os.calls(fc.call)) + ", want at most " +
                                               std::to_string(max_calls));
  }

  const std::string p = problems.str();
  if (!p.empty()) ADD_FAILURE() << what << p;
  return p.empty();
}

int boxes_in(const Expected& ex) {
  int n = 0;
  for (const auto& e : ex.events) n += e.kind == Event::box;
  return n;
}

struct SweepOptions {
  std::vector<Call> calls;
  // A long tape: only the sample loop's block requests are failed (the short
  // tape has all the rest); a persistent fault is answered No early, not with a
  // report per Sample; and a fault that does not last costs two calls at most:
  // the failed one and the next Sample's own.
  bool long_tape = false;
  std::size_t min_blocks = 1;  // what the tape is meant to need
  long cut = -1;               // >=0: the tape image is cut to that length while the first report waits
};

// Every call of the chosen kinds, every class, transient and persistent, with
// Yes to all and with a No at the first and at the third report.
void sweep(const Fixture& fx, const SweepOptions& options) {
  harness::TempDir dir;
  const Trace trace = trace_clean_run(dir, fx);
  EXPECT_GE(trace.blocks.size(), options.min_blocks) << "the tape is too short to need that many block requests";
  if (::testing::Test::HasFailure()) return;
  int failures = 0;
  for (Call call : options.calls) {
    const int count = static_cast<int>(trace.ops.at(call).size());
    for (int n = 1; n <= count; ++n) {
      for (const Class& cls : classes_of(call)) {
        for (bool persistent : {false, true}) {
          FaultCase fc{call, n, persistent, cls};
          fc.cut = options.cut;
          const Role role = trace.ops.at(call)[n - 1].role;
          if (options.long_tape && role != Role::block_read && role != Role::block_write) continue;
          const int most = options.long_tape && !persistent ? count + 2 : 0;
          const int boxes = boxes_in(model(fx, trace, fc, 3));
          std::vector<Answers> variants;
          if (!persistent || !options.long_tape) variants.push_back({0});
          if (boxes >= 1) variants.push_back({1});
          if (persistent && boxes >= 3) variants.push_back({3});
          for (const Answers& a : variants) {
            if (!check(dir, fx, trace, fc, a, most) && ++failures >= 20) return;  // enough to see the pattern
          }
        }
      }
    }
  }
}

const Fixture kSmall{"t.tp", random_bytes(200, 1), 0, ""};

TEST(FaultMatrix, EveryCallOfAShortConversion) {
  sweep(kSmall, {{Call::open, Call::fstat, Call::lstat, Call::read, Call::write, Call::close}});
}

TEST(FaultMatrix, EveryCallWithAnOlderWaveFileToReplace) {
  // Shorter than the new file, so that whatever lies under the new bytes is covered.
  Fixture fx = kSmall;
  fx.older_wave = "older wave";
  sweep(fx, {{Call::lstat, Call::unlink, Call::open, Call::close}});
}

TEST(FaultMatrix, EveryTransferOfAConversionOfSeveralBlocks) {
  // More than one block (of any size up to a MiB), dots, and the gain rule
  // applied to what a failed read leaves in the Sample.
  const Fixture fx{"big.tp", random_bytes((1 << 20) + 70000, 2), 1, ""};
  sweep(fx, {{Call::read, Call::write}, true, 2});
}

// The tape image is cut while the first report waits for its answer: each
// Sample read after it reads the tape as it is then, whatever a failed block
// had read before; and the Samples read before it keep what they read.
TEST(FaultMatrix, EveryTransferWithTheTapeCutWhileTheFirstReportWaits) {
  sweep(kSmall, {{Call::read, Call::write}, false, 1, 100});
  // A block request fails, then the own requests of the Samples after it (as
  // in the sweep of such stretches: a short read, or a one-byte write short by
  // more than nothing, is no failure of the Sample).
  for (const Fixture& fx : {kSmall, Fixture{"big.tp", random_bytes((1 << 20) + 70000, 3), 1, ""}}) {
    harness::TempDir dir;
    const bool failed_before = ::testing::Test::HasFailure();
    const Trace trace = trace_clean_run(dir, fx);
    if (::testing::Test::HasFailure() && !failed_before) return;
    for (Call call : {Call::read, Call::write}) {
      const auto& ops = trace.ops.at(call);
      for (int n = 1; n <= static_cast<int>(ops.size()); ++n) {
        if (ops[n - 1].role != Role::block_read && ops[n - 1].role != Role::block_write) continue;
        for (const Class& cls : classes_of(call)) {
          if (cls.short_count > 0 || (cls.short_count == 0 && call == Call::read)) continue;
          for (int k : {1, 2}) {
            FaultCase fc{call, n, false, cls, 0, k};
            fc.cut = static_cast<long>(fx.samples() / 2);  // across or before what a failed block read
            check(dir, fx, trace, fc, {0});
          }
        }
      }
    }
  }
}

// A block request fails once, then the call of its kind that many after it:
// right after it, that is the first Sample's own request (exactly one report at
// its line, nothing retried); any later one falls on the blocks that follow,
// where it shows nothing.
TEST(FaultMatrix, OneSamplesOwnRequestFailsOnceAfterItsBlockFailed) {
  harness::TempDir dir;
  const Fixture& fx = kSmall;
  const Trace trace = trace_clean_run(dir, fx);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const int last = static_cast<int>(fx.samples());
  for (Call call : {Call::read, Call::write}) {
    const auto& ops = trace.ops.at(call);
    const int block = static_cast<int>(std::find_if(ops.begin(), ops.end(), [](const Op& op) {
                        return op.role == Role::block_read || op.role == Role::block_write;
                      }) - ops.begin()) + 1;
    for (const Class& cls : classes_of(call)) {
      for (int s : {1, 2, last / 2, last - 1, last}) {
        const FaultCase fc{call, block, false, cls, s};
        check(dir, fx, trace, fc, {0});
        if (boxes_in(model(fx, trace, fc, 1)) > 0) check(dir, fx, trace, fc, {1});
      }
    }
  }
}

// A block request fails, and then the own requests of the next Samples: one
// report each at its line; the first Sample whose request works takes the loop
// back to blocks. (A read that comes short, or a one-byte write that comes
// short by more than nothing, is no failure of the Sample: the stretch ends.)
TEST(FaultMatrix, SamplesAfterAFailedBlockGoAloneOnlyWhileTheirRequestsFail) {
  harness::TempDir dir;
  const Fixture& fx = kSmall;
  const Trace trace = trace_clean_run(dir, fx);
  ASSERT_FALSE(::testing::Test::HasFailure());
  for (Call call : {Call::read, Call::write}) {
    const auto& ops = trace.ops.at(call);
    const int block = static_cast<int>(std::find_if(ops.begin(), ops.end(), [](const Op& op) {
                        return op.role == Role::block_read || op.role == Role::block_write;
                      }) - ops.begin()) + 1;
    for (const Class& cls : classes_of(call)) {
      if (cls.short_count > 0 || (cls.short_count == 0 && call == Call::read)) continue;
      for (int k : {1, 2, 5}) {
        // The failed block, the failing Samples, the one that works, one block for the rest.
        const int most = static_cast<int>(ops.size()) + k + 2;
        const FaultCase fc{call, block, false, cls, 0, k};
        check(dir, fx, trace, fc, {0}, most);
        check(dir, fx, trace, fc, {1});
      }
    }
  }
}

// An older, longer wave file whose removal is refused ends exactly after the
// new header and samples: none of its own bytes stay behind them.
TEST(FaultMatrix, AnOlderFileThatWouldNotGoKeepsNoTail) {
  harness::TempDir dir;
  Fixture fx = kSmall;
  fx.older_wave = std::string(1000, 'Z');
  const Trace trace = trace_clean_run(dir, fx);
  ASSERT_FALSE(::testing::Test::HasFailure());
  for (const Class& cls : kSilentClasses) {
    for (bool persistent : {false, true}) check(dir, fx, trace, {Call::unlink, 1, persistent, cls}, {0});
  }
}

}  // namespace
