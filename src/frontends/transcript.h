// The stream front end's transcript: the plain-text record of the screen that
// it writes to standard output. Each character printed or echoed stands in it
// once, spaces included, and a line end where a screen row ends; the blanks
// nobody printed are not recorded. An answer being typed is recorded as it
// stands when it ends, not key by key. The rules are plain functions over
// TranscriptState; Transcript hears the screen and shares the record between
// the program thread and the front end.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/text_screen.h"

namespace fe {

struct TranscriptState {
  std::string text;  // recorded and not yet taken
  bool row_open = false;  // something stands on the row under way
  // While an answer can still change, what it puts waits here, and the row as
  // the answer found it is kept to start again from.
  bool answering = false;
  std::string answer;
  bool row_open_before_answer = false;
};

void transcript_put(TranscriptState& t, std::uint8_t code);
void transcript_row_end(TranscriptState& t);
// Ends the row under way if anything stands on it.
void transcript_break_row(TranscriptState& t);
void transcript_answer_begun(TranscriptState& t);
// Forgets what the answer put so far: it is about to be put again from its start.
void transcript_answer_shown_again(TranscriptState& t);
// Records the answer as it stands.
void transcript_answer_ended(TranscriptState& t);
// What was recorded since the last take.
std::string transcript_take(TranscriptState& t);
// Whether something recorded stands on the row under way (an answer not yet
// ended is not recorded).
bool transcript_row_open(const TranscriptState& t);

// The record of one screen: the screen's observer on the program thread, read
// by the front end on the main thread.
class Transcript final : public rt::ScreenObserver {
 public:
  void put(std::uint8_t code) override;
  void new_row() override;
  void cleared() override;
  void narrowed_to_bottom() override;
  void answer_begun() override;
  void answer_shown_again() override;
  void answer_ended(rt::AnswerEnd how) override;

  std::string take();
  bool row_open() const;

 private:
  // One rule over the record, under its lock.
  template <typename Rule, typename... Args>
  void apply(Rule rule, Args... args) {
    std::lock_guard lock(mutex_);
    rule(state_, args...);
  }

  mutable std::mutex mutex_;
  TranscriptState state_;
};

}  // namespace fe
