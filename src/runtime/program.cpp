#include "runtime/program.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <unistd.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/keys.h"

namespace rt {
namespace {
std::function<void()> wake;
std::thread program;
std::atomic<bool> done{false};
std::atomic<bool> wake_pending{false};
std::exception_ptr fault;
std::atomic<RestoreHook> restore_hook{nullptr};
std::string folder_found;
// When the front end first saw the stop, on the steady clock; 0 until then.
std::atomic<std::int64_t> stop_seen{0};

// Runs the conversion's body; whatever way it ends, it returns.
void run_body(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd&) {
  } catch (const std::bad_alloc&) {
    try {
      critical_error(8);
    } catch (const ProgramEnd&) {
    }
  } catch (...) {
    fault = std::current_exception();
  }
}
}  // namespace

void set_frontend_wake(std::function<void()> callback) {
  wake = std::move(callback);
  wake_pending = false;
}

void wake_frontend() {
  // Only the call that turns the flag from false to true reaches the callback.
  if (wake && !wake_pending.exchange(true)) wake();
}

void frontend_awake() { wake_pending.store(false); }

std::string find_executable_folder() {
  char path[PATH_MAX];
  std::string file;
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    file.assign(path, static_cast<std::size_t>(length));
  } else {
    // Without /proc: the path the system was asked to start, as the shell
    // found it (on PATH too), not argv[0], which the starter may choose.
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (!started || !::realpath(started, path)) {
      return std::string("cannot find the folder that holds the program, where relative names are looked up: "
                         "/proc/self/exe cannot be read, and the path it was started by (") +
             (started ? started : "none") + ") leads to no file";
    }
    file = path;
  }
  folder_found = file.substr(0, file.find_last_of('/') + 1);
  return {};
}

const std::string& executable_folder() { return folder_found; }

bool start_program(std::function<void()> body) {
  done = false;
  stop_seen = 0;
  fault = nullptr;
  sigset_t blocked, previous;
  sigfillset(&blocked);
  // A fault's signal is the thread's own: blocked, the system would end the
  // process without its handler.
  for (const int fault_signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault_signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int error = 0;
  try {
    program = std::thread([body = std::move(body)] {
      run_body(body);
      done = true;
      wake_frontend();
    });
  } catch (const std::system_error& failure) {
    error = failure.code().value();
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return error == 0;
}

bool program_done() {
  return done.load();
}

std::exception_ptr program_fault() { return fault; }

void finish_program() {
  if (program.joinable()) program.join();
  wake = nullptr;
  close_all_files();
}

int stop_grace_left() {
  if (!keys().stop_requested()) return -1;
  using namespace std::chrono;
  // One more, so that no moment is 0, which says "not seen yet".
  const std::int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
  std::int64_t seen = 0;
  if (stop_seen.compare_exchange_strong(seen, now)) seen = now;
  const std::int64_t left = seen + kStopGraceMilliseconds - now;
  return left > 0 ? static_cast<int>(left) : 0;
}

bool program_over() { return program_done() || stop_grace_left() == 0; }

void end_without_program() {
  std::fflush(stdout);
  ::_exit(0);
}

void set_restore_hook(RestoreHook hook) { restore_hook.store(hook); }

void restore_at_once() {
  if (const RestoreHook hook = restore_hook.exchange(nullptr)) hook();
}

void say_fault(const std::exception_ptr& escaped) {
  const char* what = "an exception of an unknown kind";
  try {
    if (escaped) std::rethrow_exception(escaped);
    what = "ended without an exception";
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  std::fprintf(stderr, "morvel: internal fault: %s\n", what);
}

int exit_code_after_program() {
  if (!fault) return 0;
  say_fault(fault);
  return kInternalFault;
}

namespace {
[[noreturn]] void on_terminate() {
  restore_at_once();
  say_fault(std::current_exception());
  std::_Exit(kInternalFault);
}
}  // namespace

void install_terminate_handler() { std::set_terminate(on_terminate); }

namespace {
// What each signal did before install_ending_signal_handlers.
struct sigaction before_ours[NSIG];

void on_ending_signal(int number, siginfo_t* info, void* context) {
  restore_at_once();
  const struct sigaction& before = before_ours[number];
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(number, info, context);
  } else if (before.sa_handler != SIG_DFL) {
    before.sa_handler(number);
  }
  // The default action, once this handler returns (the signal is blocked until then).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  raise(number);
}
}  // namespace

void install_ending_signal_handlers() {
  std::vector<int> ending = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
                             SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGXCPU, SIGXFSZ, SIGVTALRM,
                             SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
  ending.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  ending.push_back(SIGPWR);
#endif
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) ending.push_back(number);

  struct sigaction ours {};
  ours.sa_sigaction = on_ending_signal;
  ours.sa_flags = SA_SIGINFO;
  sigfillset(&ours.sa_mask);  // one ending at a time, whole
  for (const int number : ending) {
    struct sigaction current {};
    if (number >= NSIG || sigaction(number, nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    before_ours[number] = current;
    sigaction(number, &ours, nullptr);
  }
}

}  // namespace rt
