/*
 * Builds a plain-text record from screen events. Output goes straight to the pending text, while
 * an answer being typed collects in a buffer of its own and joins the text when it ends. The
 * Transcript methods run these rules under one lock, so the rules themselves take none.
 */
#include "frontends/transcript.h"

#include "runtime/codepage.h"

namespace fe {

namespace {

std::string& destination(TranscriptState& t) { return t.answering ? t.answer : t.text; }

}  // namespace

void transcript_put(TranscriptState& t, std::uint8_t code) {
  t.row_open = true;
  rt::append_utf8(destination(t), rt::cp437_glyph(code));
}

void transcript_row_end(TranscriptState& t) {
  t.row_open = false;
  destination(t) += '\n';
}

void transcript_break_row(TranscriptState& t) {
  // Clearing twice in a row adds one line end at most, since the first closes the row.
  if (t.row_open) transcript_row_end(t);
}

void transcript_answer_begun(TranscriptState& t) {
  t.answering = true;
  t.answer.clear();
  t.row_open_before_answer = t.row_open;
}

void transcript_answer_shown_again(TranscriptState& t) {
  if (!t.answering) return;
  t.answer.clear();
  // With "Name? " recorded, an answer "AB" shown again as "AC" ends as "Name? AC".
  t.row_open = t.row_open_before_answer;
}

void transcript_answer_ended(TranscriptState& t) {
  if (!t.answering) return;
  t.answering = false;
  t.text += t.answer;
  t.answer.clear();
}

std::string transcript_take(TranscriptState& t) {
  std::string out;
  // The swap empties the text, so nothing is handed out twice; an unfinished answer stays behind.
  out.swap(t.text);
  return out;
}

bool transcript_row_open(const TranscriptState& t) {
  // During an answer row_open follows the buffered characters, which take() does not return yet.
  return t.answering ? t.row_open_before_answer : t.row_open;
}

void Transcript::put(std::uint8_t code) { apply(transcript_put, code); }
void Transcript::new_row() { apply(transcript_row_end); }
void Transcript::cleared() { apply(transcript_break_row); }
void Transcript::narrowed_to_bottom() { apply(transcript_break_row); }
void Transcript::answer_begun() { apply(transcript_answer_begun); }
void Transcript::answer_shown_again() { apply(transcript_answer_shown_again); }
// An answer cut off by a stop stands as it was shown, as one ended by Enter does.
void Transcript::answer_ended(rt::AnswerEnd) { apply(transcript_answer_ended); }

std::string Transcript::take() {
  std::lock_guard lock(mutex_);
  return transcript_take(state_);
}

bool Transcript::row_open() const {
  std::lock_guard lock(mutex_);
  return transcript_row_open(state_);
}

}  // namespace fe
