// morvel: turns a tape image into a RIFF/WAVE file, interactively.
// Picks the front end that fits how the program was started, runs the
// conversion on the program thread, and ends with exit code 0 however the run
// ends; 2 when it cannot start, 70 on a fault of the program itself.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "convert/conversion.h"
#include "frontends/frontend.h"
#include "runtime/program.h"

namespace {

constexpr int kCannotStart = 2;

// Relative names resolve in the executable's folder, wherever it was started from.
void enter_executable_folder() {
  const std::string folder = rt::executable_folder();
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) std::perror("morvel: cannot enter the program's folder");
}

bool input_is_pipe_or_file() {
  struct stat info;
  return ::fstat(0, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode));
}

std::unique_ptr<fe::Frontend> choose_frontend() {
  if (::isatty(0) && ::isatty(1)) return fe::make_terminal_frontend();
  if (input_is_pipe_or_file()) return fe::make_stream_frontend();
  return fe::make_window_frontend();
}

}  // namespace

int main() {
  rt::install_terminate_handler();
  rt::install_ending_signal_handlers();
  enter_executable_folder();
  if (::isatty(0) && !::isatty(1)) {
    std::fputs("morvel: standard output is not a terminal: run it in a terminal with standard input and output "
               "both there, or give it its answers on standard input from a pipe or a file\n", stderr);
    return kCannotStart;
  }
  auto frontend = choose_frontend();
  if (!frontend) {
    std::fputs("morvel: start it in a terminal, with its answers on standard input (a pipe or a file), "
               "or on a desktop with a display\n", stderr);
    return kCannotStart;
  }
  frontend->prepare();
  const bool started = rt::start_program([] {
    conv::Conversion conversion;
    conversion.run_conversion();
  });
  if (!started) {
    const int error = errno;
    rt::finish_program();
    frontend.reset();
    std::fprintf(stderr, "morvel: cannot start the program thread: %s\n", std::strerror(error));
    return kCannotStart;
  }
  frontend->run();
  // The program thread's last wake-up may still be on its way to the front end,
  // so the thread is joined before the front end goes (and puts the terminal back).
  rt::finish_program();
  frontend.reset();
  if (const std::exception_ptr fault = rt::program_fault()) {
    rt::say_fault(fault);
    return rt::kInternalFault;
  }
  return 0;
}
