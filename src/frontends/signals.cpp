/*
 * Hands signals from their handler to an ordinary loop. The handler sets a bit in caught, then
 * writes a byte to the pipe given to catch_signals. That wakes a poll on the read end, and
 * taken_signal gives out the bits one a call.
 */
#include "frontends/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace fe {
namespace {
std::atomic<int> write_fd{-1};
std::atomic<unsigned> caught{0};

void on_signal(int number) {
  const int saved = errno;
  // Set before the write, so that a loop woken by the byte finds the bit.
  caught.fetch_or(1u << number);
  const int fd = write_fd.load();
  if (fd >= 0) {
    const char byte = 's';
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}
}  // namespace

WakePipe::WakePipe() {
  int fds[2];
  // Non-blocking, so a full pipe cannot hold up the handler and drain stops once the pipe is
  // empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_end_ = fds[0];
    write_end_ = fds[1];
  } else {
    error_ = errno;
  }
}

std::string WakePipe::failure() const {
  return error_ ? std::string("cannot make the wake-up pipe: ") + std::strerror(error_) : std::string();
}

WakePipe& wake_pipe() {
  static WakePipe pipe;
  return pipe;
}

WakePipe::~WakePipe() {
  // Cleared before the close, or a later signal could write into a file that reuses the number.
  if (write_fd.load() == write_end_) write_fd = -1;
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

void WakePipe::poke() const {
  const char byte = 'w';
  [[maybe_unused]] ssize_t ignored = ::write(write_end_, &byte, 1);  // a full pipe is awake already
}

void WakePipe::drain() const {
  char buffer[256];
  while (::read(read_end_, buffer, sizeof buffer) > 0) {
  }
}

void catch_signals(const WakePipe& pipe, std::initializer_list<int> signals, bool restart) {
  write_fd = pipe.write_end();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;
  for (int number : signals) sigaction(number, &action, nullptr);
}

int taken_signal() {
  const unsigned bits = caught.load();
  if (bits == 0) return 0;
  // Lowest first: with SIGHUP (1) and SIGINT (2) caught, bits is 6, so 1 goes out and 4 stays.
  const int number = __builtin_ctz(bits);
  caught.fetch_and(~(1u << number));
  return number;
}

}  // namespace fe
