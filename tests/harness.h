// Runs the conversion (or a piece of it) in this process, on the program
// thread, with a scripted user in place of a front end: keys are fed when the
// program waits for one, boxes are recorded and answered, and the screen and
// transcript are kept for the test to read.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "runtime/box.h"
#include "runtime/os.h"
#include "runtime/text_screen.h"

namespace harness {

struct Script {
  // Key codes in order (0-255 characters, rt::kNoCharacter for the rest). When
  // they run out and the program waits for a key, a stop is requested.
  std::vector<int> keys;
  // Answers to the Yes/No boxes in order; then `otherwise` for every further one.
  std::vector<rt::BoxAnswer> answers;
  rt::BoxAnswer otherwise = rt::BoxAnswer::yes;
  // Runs as each box shows, before it is answered: what changes while the user reads it.
  std::function<void(const rt::Box&)> while_box_shows = {};
};

// Keys from text: each byte one code, '\n' as Enter.
std::vector<int> typed(std::string_view text);

struct Run {
  std::vector<rt::Box> boxes;  // every box shown, in order
  rt::ScreenState screen;      // the screen as the run left it
  std::string transcript;
  int keys_left = 0;           // scripted keys never fed
};

// Resets the runtime, runs `body` (the whole run_conversion by default) on the
// program thread, and returns what the user saw.
Run run(conv::Conversion& conversion, const Script& script,
        std::function<void(conv::Conversion&)> body = {});

// While on, every allocation by plain operator new on the calling thread fails
// with std::bad_alloc (the test binary replaces operator new for this).
void refuse_memory(bool refuse);

// A fresh empty folder, made the working folder for the test's lifetime.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

// The screen's rows as text, trailing spaces kept.
std::string row(const rt::ScreenState& screen, int row_number_from_1);

// The POSIX calls, with chosen failures. A fault matches calls of one kind (on
// paths, or on descriptors opened from paths, that contain `path`), and fails
// the `from`-th matching call and the `count - 1` after it (count < 0: all from
// then on), either with `error` or, for read and write, by moving only
// `short_count` bytes.
class FaultyOs : public rt::PosixOs {
 public:
  enum class Call { open, read, write, fstat, stat, lstat, unlink, ftruncate, lseek, fcntl, close };
  struct Fault {
    Call call;
    int error = 0;
    std::string path;
    int from = 1;
    int count = -1;
    ssize_t short_count = -1;
    int seen = 0;
  };

  FaultyOs();   // puts itself in
  ~FaultyOs();  // puts the POSIX one back
  void fail(Fault fault) { faults_.push_back(std::move(fault)); }
  int calls(Call call) const;
  // Open flags asked for, in order, for paths containing `path`.
  std::vector<int> open_flags(const std::string& path) const;

  int open(const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, size_t count) override;
  ssize_t write(int fd, const void* buffer, size_t count) override;
  int fstat(int fd, struct stat* info) override;
  int stat(const char* path, struct stat* info) override;
  int lstat(const char* path, struct stat* info) override;
  int unlink(const char* path) override;
  int ftruncate(int fd, off_t length) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fcntl(int fd, int command, int argument) override;
  int close(int fd) override;

 private:
  // The fault that this call meets, if any.
  Fault* meets(Call call, const std::string& path);
  std::string path_of(int fd) const;

  std::vector<Fault> faults_;
  std::map<Call, int> counts_;
  std::map<int, std::string> paths_;
  std::vector<std::pair<std::string, int>> opens_;
};

}  // namespace harness
