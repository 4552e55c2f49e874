// The text screen: 80 columns by 25 rows of code page 437 characters, a cursor,
// the view band that printing and scrolling are confined to, and the window's
// title. The rules (wrap, right-edge hold, scroll) are plain functions over
// ScreenState; TextScreen shares one state between the program thread, which
// prints, and the front end, which draws.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/byte_string.h"

namespace rt {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

struct ScreenState {
  std::array<std::uint8_t, kColumns * kRows> cells;
  int row = 0;  // 0-based
  int col = 0;  // 0-based
  // A character put into the last column leaves the cursor there; the next
  // character first starts a new row, and a line end only ends this one.
  bool held = false;
  int view_top = 0;
  int view_bottom = kRows - 1;
  bool cursor_visible = false;

  ScreenState() { cells.fill(' '); }
  std::uint8_t at(int r, int c) const { return cells[r * kColumns + c]; }
  std::string_view row_text(int r) const {
    return {reinterpret_cast<const char*>(cells.data()) + r * kColumns, kColumns};
  }
};

// The plain-text record of the screen for the stream front end: each character
// printed or echoed once, spaces included, and a line end where a screen row
// ends; the blanks nobody printed are not recorded.
class TranscriptWriter {
 public:
  void put(std::uint8_t code);
  void row_end();
  // Ends the row under way if anything stands on it.
  void break_row();
  // While held (during an answer that can still change) nothing is recorded.
  void set_held(bool held) { held_ = held; }
  bool row_open() const { return row_open_; }
  std::string take();

 private:
  std::string text_;
  bool row_open_ = false;
  bool held_ = false;
};

// The rules. Each returns nothing and keeps the cursor inside the view band;
// `out` (may be null) receives what the transcript records.
void screen_clear(ScreenState& s, TranscriptWriter* out);
// Returns how many code 7 characters it met: they show nothing and move nothing.
int screen_put(ScreenState& s, std::string_view text, TranscriptWriter* out);
void screen_line_end(ScreenState& s, TranscriptWriter* out);
// Starts a new row first when the cursor is not in the first column and a text
// of `length` characters would not fit on the rest of the row.
void screen_wrap_before(ScreenState& s, std::size_t length, TranscriptWriter* out);
// Confines the view to the bottom row, with the cursor in its first column.
void screen_narrow_to_bottom(ScreenState& s, TranscriptWriter* out);

// The first screen row that a view of `rows` rows shows (0-based), when that is
// fewer than the screen's: the top one while the cursor's row is in sight, else
// the lowest start that still shows it.
int first_row_shown(int cursor_row, int rows);

class TextScreen {
 public:
  void reset();

  void set_title(std::string_view title);
  std::string title() const;
  void clear();
  int print(std::string_view text, bool line_end);
  void wrap_before(std::size_t length);
  void narrow_view_to_bottom();
  void set_cursor_visible(bool visible);

  // The line input's copy of the screen, and the redraw from it in one piece.
  // `settle` ends the hold on the transcript before the text is printed again.
  ScreenState snapshot() const;
  void restore_and_print(const ScreenState& copy, std::string_view text, bool settle);
  void hold_transcript();

  // For the front ends: a copy of the whole state, and a counter that changes
  // with every change of the screen or the title.
  ScreenState view() const;
  std::uint64_t changes() const;
  void enable_transcript();
  std::string take_transcript();
  bool transcript_row_open() const;

 private:
  void changed();
  TranscriptWriter* sink() { return transcript_on_ ? &transcript_ : nullptr; }

  mutable std::mutex mutex_;
  ScreenState state_;
  std::string title_;
  std::uint64_t changes_ = 0;
  bool transcript_on_ = false;
  TranscriptWriter transcript_;
};

TextScreen& screen();

// The text window's operations as the conversion calls them. Each does nothing
// while a run-time error is pending.
void set_window_title(const ByteString& title);
void clear_screen();
void print_text(const ByteString& text, bool line_end);
void wrap_before_print(const ByteString& text);

}  // namespace rt
