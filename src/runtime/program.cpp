#include "runtime/program.h"

#include <pthread.h>
#include <unistd.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <new>
#include <thread>

#include "runtime/errors.h"
#include "runtime/files.h"

namespace rt {
namespace {
std::function<void()> wake;
std::thread program;
std::atomic<bool> done{false};
std::atomic<bool> wake_pending{false};
}  // namespace

void set_frontend_wake(std::function<void()> callback) {
  wake = std::move(callback);
  wake_pending = false;
}

void wake_frontend() {
  if (wake && !wake_pending.exchange(true)) wake();
}

void frontend_awake() { wake_pending.store(false); }

std::string executable_folder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string file(path, static_cast<std::size_t>(length));
  return file.substr(0, file.find_last_of('/') + 1);
}

void start_program(std::function<void()> body) {
  done = false;
  sigset_t blocked, previous;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  program = std::thread([body = std::move(body)] {
    try {
      body();
    } catch (const ProgramEnd&) {
    } catch (const std::bad_alloc&) {
      try {
        critical_error(8);
      } catch (const ProgramEnd&) {
      }
    }
    done = true;
    wake_frontend();
  });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool program_done() {
  return done.load();
}

void finish_program() {
  if (program.joinable()) program.join();
  wake = nullptr;
  close_all_files();
}

}  // namespace rt
