// The main thread's wake-up: a pipe that the program thread and the signal
// handlers write to, so that a front end can wait on it together with its input.
#pragma once
#include <initializer_list>
#include <string>

namespace fe {

class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // The end a front end waits on, and the end that pokes write to.
  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }
  // Why the pipe could not be made (a line for standard error), or nothing.
  std::string failure() const;
  // Safe from any thread and from a signal handler.
  void poke() const;
  // Takes every poke so far, without waiting.
  void drain() const;

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  int error_ = 0;
};

// The front end's wake-up pipe, made at its first use. It outlives every front
// end: a program thread that a stop leaves behind may still poke it.
WakePipe& wake_pipe();

// Routes these signals to `pipe`: each one pokes it and is remembered until
// taken_signal() hands it out. Unless `restart`, a call they interrupt fails
// with EINTR instead of going on waiting.
void catch_signals(const WakePipe& pipe, std::initializer_list<int> signals, bool restart = true);
// A caught signal not yet handed out, or 0.
int taken_signal();

}  // namespace fe
