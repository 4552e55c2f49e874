// morvel: turns a tape image into a RIFF/WAVE file, interactively.
// Picks the front end that fits how the program was started, runs the
// conversion on the program thread, and ends with exit code 0 however the run
// ends; 2 when it cannot start, 70 on a fault of the program itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "convert/conversion.h"
#include "frontends/frontend.h"
#include "runtime/program.h"

namespace {

// The one way out of a start that cannot be made: the reason in one line.
int cannot_start(const std::string& reason) {
  std::fprintf(stderr, "morvel: %s\n", reason.c_str());
  return rt::kCannotStart;
}

// A standard descriptor that was closed is taken by /dev/null, so that none
// of the program's own (the wake-up pipe, the files) becomes standard output.
bool fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

// Relative names resolve in the executable's folder, wherever it was started
// from, and never silently in another: why that folder cannot be entered, or nothing.
std::string enter_executable_folder() {
  if (std::string why = rt::find_executable_folder(); !why.empty()) return why;
  const std::string& folder = rt::executable_folder();
  if (::chdir(folder.c_str()) != 0) return "cannot enter the program's folder " + folder + ": " + std::strerror(errno);
  return {};
}

// Answers made ready beforehand: a pipe (or socket) or a regular file.
bool input_is_pipe_or_file() {
  struct stat info;
  return ::fstat(0, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode));
}

std::unique_ptr<fe::Frontend> choose_frontend(std::string& refusal) {
  if (::isatty(0) && ::isatty(1)) return fe::make_terminal_frontend();
  if (input_is_pipe_or_file()) return fe::make_stream_frontend();
  auto window = fe::make_window_frontend(refusal);
  if (!window && refusal.empty()) {
    refusal = "start it in a terminal, with its answers on standard input (a pipe or a file), "
              "or on a desktop with a display";
  }
  return window;
}

}  // namespace

int main() {
  if (!fill_standard_descriptors()) return cannot_start("cannot open /dev/null for a closed standard descriptor");
  rt::install_terminate_handler();
  rt::install_ending_signal_handlers();
  if (const std::string why = enter_executable_folder(); !why.empty()) return cannot_start(why);
  if (::isatty(0) && !::isatty(1)) {
    return cannot_start("standard output is not a terminal: run it in a terminal with standard input and output "
                        "both there, or give it its answers on standard input from a pipe or a file");
  }
  std::string refusal;
  auto frontend = choose_frontend(refusal);
  if (!frontend) return cannot_start(refusal);
  refusal = frontend->prepare();
  if (!refusal.empty()) {
    frontend.reset();
    return cannot_start(refusal);
  }
  const bool started = rt::start_program([] {
    conv::Conversion conversion;
    conversion.run_conversion();
  });
  if (!started) {
    const int error = errno;
    rt::finish_program();
    frontend.reset();
    return cannot_start(std::string("cannot start the program thread: ") + std::strerror(error));
  }
  frontend->run();
  if (!rt::program_done()) {
    // A stop whose grace is over, and the program thread held in the system:
    // the front end is put back and the process ends without the thread.
    frontend.reset();
    rt::end_without_program();
  }
  rt::finish_program();
  frontend.reset();
  return rt::exit_code_after_program();
}
