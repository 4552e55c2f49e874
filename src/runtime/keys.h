// The key buffer and the requests that reach the program thread from outside:
// the stop request (the window closed, Ctrl+Break), the suspend request (Pause)
// and, through the event flag, the step frame's attention.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace rt {

// The key codes beyond the characters, whose codes 0 to 255 are those of
// code page 437.
enum KeyCode : int {
  // An entry for a key that gives no single character (cursor, function and
  // editing keys).
  kNoCharacter = 256,
  // The keys a box needs beyond the characters; a front end gives these codes
  // for them, and the key buffer takes them as kNoCharacter.
  kKeyLeft,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyBackTab,  // Shift+Tab
};

// Set whenever a stop request, a suspend request or a pending error needs the
// step frame; the frame's only cost when nothing is pending is one load of it.
inline std::atomic<bool> event_flag{false};
// Sets the flag after the request it announces. Read-modify-write, so that
// the frame's exchange, whichever setter it reads from, sees every request
// set before it (each setter's write continues the others' release sequence).
inline void raise_event_flag() { event_flag.exchange(true, std::memory_order_acq_rel); }

class Keys {
 public:
  void reset();

  // The front end's side. A key press while suspended lifts the suspension and
  // goes no further; a further Pause changes nothing. The codes above
  // kNoCharacter (the keys a box names) enter as kNoCharacter.
  void press(int code);
  void press_pause();
  void request_stop();
  // A flush waits until the front end has taken in every key readable at that
  // moment. drain_request gives the serial of the flush not yet answered, or
  // 0; drained answers it, emptying the buffer of everything pressed until then.
  std::uint64_t drain_request() const;
  void drained(std::uint64_t serial);

  // The program thread's side.
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
  bool suspended() const { return suspend_.load(std::memory_order_acquire); }
  // The oldest entry, waiting for one; nothing when a stop is requested.
  std::optional<int> wait_key();
  // Empties the buffer of every key pressed so far, the ones still on their way
  // in the front end and the system included; returns early on a stop.
  void flush();
  // Returns once the suspension is lifted or a stop is requested.
  void wait_while_suspended();

  // True while the program thread waits for a key that the buffer lacks: a
  // front end that reads keys on demand (the stream) feeds one then.
  bool wants_key() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> buffer_;
  bool waiting_ = false;
  std::uint64_t drain_asked_ = 0;
  std::uint64_t drain_answered_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> suspend_{false};
};

Keys& keys();

}  // namespace rt
