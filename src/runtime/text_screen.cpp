/*
 * Applies printing, wrapping and scrolling to one shared grid of characters and lets the front end
 * know when there is something to draw. A call from the conversion passes the pending-error check,
 * then TextScreen takes its lock, runs the matching rule, counts the change and, with the lock
 * released, wakes the front end, which copies the state through view(). The observer is called
 * inside the lock, so it hears events in the order of the changes.
 */
#include "runtime/text_screen.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "runtime/errors.h"
#include "runtime/program.h"

namespace rt {

namespace {

void clear_row(ScreenState& s, int row) {
  std::fill_n(s.cells.begin() + row * kColumns, kColumns, ' ');
}

// The cursor goes to the first column of the next row of the view, scrolling the
// view by one row when it is on the view's last row.
void new_row(ScreenState& s, ScreenObserver* observer) {
  if (observer) observer->new_row();
  s.held = false;
  s.col = 0;
  if (s.row < s.view_bottom) {
    ++s.row;
    return;
  }
  // Rows above the view stay as they are. Copying forwards suits the overlap, as the target starts
  // before the source. In a view of rows 0 to 24, rows 1 to 24 land on 0 to 23; in a one-row view
  // nothing is copied and the row is just blanked.
  auto first = s.cells.begin() + s.view_top * kColumns;
  auto last = s.cells.begin() + (s.view_bottom + 1) * kColumns;
  std::copy(first + kColumns, last, first);
  clear_row(s, s.view_bottom);
}

}  // namespace

void screen_clear(ScreenState& s, ScreenObserver* observer) {
  s.cells.fill(' ');
  s.row = s.view_top;
  s.col = 0;
  s.held = false;
  if (observer) observer->cleared();
}

int screen_put(ScreenState& s, std::string_view text, ScreenObserver* observer) {
  int bells = 0;
  for (unsigned char c : text) {
    if (c == 7) {
      ++bells;
      continue;
    }
    // The new row waits for a further character, so 80 characters put from column 0 fill their row
    // without scrolling, and a line end after them moves on by one row, not two.
    if (s.held) new_row(s, observer);
    s.cells[s.row * kColumns + s.col] = c;
    if (observer) observer->put(c);
    if (s.col == kColumns - 1) {
      s.held = true;
    } else {
      ++s.col;
    }
  }
  return bells;
}

void screen_line_end(ScreenState& s, ScreenObserver* observer) { new_row(s, observer); }

void screen_wrap_before(ScreenState& s, std::size_t length, ScreenObserver* observer) {
  // While held, col is still 79 but nothing more fits. From column 70 a length of 10 stays and 11
  // starts a new row.
  const std::size_t room = s.held ? 0 : static_cast<std::size_t>(kColumns - s.col);
  if ((s.held || s.col != 0) && length > room) new_row(s, observer);
}

void screen_narrow_to_bottom(ScreenState& s, ScreenObserver* observer) {
  s.view_top = s.view_bottom = kRows - 1;
  s.row = kRows - 1;
  s.col = 0;
  s.held = false;
  if (observer) observer->narrowed_to_bottom();
}

int first_row_shown(int cursor_row, int rows) {
  if (rows >= kRows) return 0;
  // With 10 rows shown, cursor row 5 gives 0, row 12 gives 3 and row 24 gives 15.
  return std::clamp(cursor_row - rows + 1, 0, kRows - rows);
}

void TextScreen::reset() {
  std::lock_guard lock(mutex_);
  state_ = ScreenState{};
  title_.clear();
  // The counter runs on instead of restarting, so a reader that remembers an earlier count still
  // sees a difference.
  ++changes_;
  observer_ = nullptr;
}

void TextScreen::changed() {
  ++changes_;
}

void TextScreen::set_title(std::string_view title) {
  {
    std::lock_guard lock(mutex_);
    title_ = title;
    changed();
  }
  wake_frontend();
}

std::string TextScreen::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

void TextScreen::clear() {
  {
    std::lock_guard lock(mutex_);
    screen_clear(state_, observer_);
    changed();
  }
  wake_frontend();
}

int TextScreen::print(std::string_view text, bool line_end) {
  int bells;
  {
    std::lock_guard lock(mutex_);
    bells = screen_put(state_, text, observer_);
    if (line_end) screen_line_end(state_, observer_);
    changed();
  }
  wake_frontend();
  return bells;
}

void TextScreen::wrap_before(std::size_t length) {
  {
    std::lock_guard lock(mutex_);
    screen_wrap_before(state_, length, observer_);
    changed();
  }
  wake_frontend();
}

void TextScreen::narrow_view_to_bottom() {
  {
    std::lock_guard lock(mutex_);
    screen_narrow_to_bottom(state_, observer_);
    changed();
  }
  wake_frontend();
}

void TextScreen::set_cursor_visible(bool visible) {
  {
    std::lock_guard lock(mutex_);
    state_.cursor_visible = visible;
    changed();
  }
  wake_frontend();
}

void TextScreen::begin_answer() {
  std::lock_guard lock(mutex_);
  if (observer_) observer_->answer_begun();
}

void TextScreen::show_answer(const ScreenState& before, std::string_view typed) {
  {
    std::lock_guard lock(mutex_);
    // The copy brings back the cells, cursor, hold and view of the answer's start, but whether the
    // cursor shows is a present setting and must survive it.
    const bool visible = state_.cursor_visible;
    state_ = before;
    state_.cursor_visible = visible;
    if (observer_) observer_->answer_shown_again();
    screen_put(state_, typed, observer_);
    changed();
  }
  wake_frontend();
}

void TextScreen::end_answer(AnswerEnd how) {
  {
    std::lock_guard lock(mutex_);
    if (observer_) observer_->answer_ended(how);
  }
  // The screen stays as it is, but what observes it may have news.
  wake_frontend();
}

ScreenState TextScreen::view() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t TextScreen::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void TextScreen::set_observer(ScreenObserver* observer) {
  std::lock_guard lock(mutex_);
  observer_ = observer;
}

TextScreen& screen() {
  static TextScreen instance;
  return instance;
}

void set_window_title(const ByteString& title) {
  if (pending_error()) return;
  screen().set_title(title);
}

void clear_screen() {
  if (pending_error()) return;
  screen().clear();
}

void print_text(const ByteString& text, bool line_end) {
  if (pending_error()) return;
  // Code 7 shows nothing; the window holds still for a moment instead.
  if (int bells = screen().print(text, line_end)) {
    // The pause comes after print has released the lock, so the front end can draw the text
    // meanwhile. Three bells in one text give a single pause of 750 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(250) * bells);
  }
}

void wrap_before_print(const ByteString& text) {
  if (pending_error()) return;
  screen().wrap_before(text.size());
}

}  // namespace rt
