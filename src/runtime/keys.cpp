#include "runtime/keys.h"

#include "runtime/box.h"
#include "runtime/program.h"

namespace rt {

void Keys::reset() {
  std::lock_guard lock(mutex_);
  buffer_.clear();
  waiting_ = false;
  drain_answered_ = drain_asked_;
  stop_ = false;
  suspend_ = false;
  event_flag = false;
}

void Keys::press(int code) {
  {
    std::lock_guard lock(mutex_);
    if (suspend_.load()) {
      suspend_ = false;
    } else {
      buffer_.push_back(code > kNoCharacter ? kNoCharacter : code);
    }
  }
  changed_.notify_all();
}

void Keys::press_pause() {
  {
    std::lock_guard lock(mutex_);
    suspend_ = true;
    raise_event_flag();
  }
  changed_.notify_all();
}

void Keys::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    raise_event_flag();
  }
  changed_.notify_all();
  boxes().wake();
}

std::optional<int> Keys::wait_key() {
  std::unique_lock lock(mutex_);
  if (buffer_.empty() && !stop_) {
    waiting_ = true;
    // The callback runs without the lock, since wants_key takes the same mutex. A key arriving in
    // this gap is found by the wait's condition.
    lock.unlock();
    wake_frontend();
    lock.lock();
    changed_.wait(lock, [&] { return !buffer_.empty() || stop_; });
    waiting_ = false;
  }
  // A stop wins over keys still in the buffer.
  if (stop_) return std::nullopt;
  int code = buffer_.front();
  buffer_.pop_front();
  return code;
}

void Keys::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t serial = ++drain_asked_;
  lock.unlock();
  wake_frontend();
  lock.lock();
  changed_.wait(lock, [&] { return drain_answered_ >= serial || stop_; });
}

std::uint64_t Keys::drain_request() const {
  std::lock_guard lock(mutex_);
  return drain_answered_ < drain_asked_ ? drain_asked_ : 0;
}

void Keys::drained(std::uint64_t serial) {
  {
    std::lock_guard lock(mutex_);
    if (serial <= drain_answered_) return;
    drain_answered_ = serial;
    buffer_.clear();
  }
  changed_.notify_all();
}

void Keys::wait_while_suspended() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !suspend_ || stop_; });
}

bool Keys::wants_key() const {
  std::lock_guard lock(mutex_);
  return waiting_ && buffer_.empty();
}

Keys& keys() {
  static Keys instance;
  return instance;
}

}  // namespace rt
