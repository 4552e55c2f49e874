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

// How an answer being typed ended.
enum class AnswerEnd { enter, stop };

// Hears what the screen's rules do, in the order they do it, for a front end
// that keeps more than the picture. TextScreen calls it on the program thread
// with the screen locked, so it must not call the screen.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // A character was put at the cursor (code 7 puts nothing).
  virtual void put(std::uint8_t code) = 0;
  // The cursor went on to the first column of the next row of the view,
  // scrolling the view when it was on its last row.
  virtual void new_row() = 0;
  // The screen was blanked, the cursor sent to the first column of the view.
  virtual void cleared() = 0;
  // The view became the bottom row, the cursor in its first column.
  virtual void narrowed_to_bottom() = 0;
  // An answer begins at the cursor: what is put from here can be taken back.
  virtual void answer_begun() = 0;
  // The screen was put back as the answer found it, to show it again as it stands.
  virtual void answer_shown_again() = 0;
  // The answer is final as it stands.
  virtual void answer_ended(AnswerEnd how) = 0;
};

// The rules. Each keeps the cursor inside the view band; `observer` (may be
// null) hears what they do.
void screen_clear(ScreenState& s, ScreenObserver* observer);
// Returns how many code 7 characters it met: they show nothing and move nothing.
int screen_put(ScreenState& s, std::string_view text, ScreenObserver* observer);
void screen_line_end(ScreenState& s, ScreenObserver* observer);
// Starts a new row first when the cursor is not in the first column and a text
// of `length` characters would not fit on the rest of the row.
void screen_wrap_before(ScreenState& s, std::size_t length, ScreenObserver* observer);
// Confines the view to the bottom row, with the cursor in its first column.
void screen_narrow_to_bottom(ScreenState& s, ScreenObserver* observer);

// The first screen row that a view of `rows` rows shows (0-based), when that is
// fewer than the screen's: the top one while the cursor's row is in sight, else
// the lowest start that still shows it.
int first_row_shown(int cursor_row, int rows);

class TextScreen {
 public:
  // A blank screen with no title, heard by no observer.
  void reset();

  void set_title(std::string_view title);
  std::string title() const;
  void clear();
  int print(std::string_view text, bool line_end);
  void wrap_before(std::size_t length);
  void narrow_view_to_bottom();
  void set_cursor_visible(bool visible);

  // The line input's account of an answer: it begins at the cursor; after a
  // correction it is shown again as it stands, from `before`, the copy of the
  // screen made when it began; it ends by Enter or is cut off by a stop.
  void begin_answer();
  void show_answer(const ScreenState& before, std::string_view typed);
  void end_answer(AnswerEnd how);

  // A copy of the whole state (for a front end to draw, for the line input to
  // put the screen back from), and a counter that changes with every change of
  // the screen or the title.
  ScreenState view() const;
  std::uint64_t changes() const;
  // The one observer of the rules from now on; null for none.
  void set_observer(ScreenObserver* observer);

 private:
  void changed();

  mutable std::mutex mutex_;
  ScreenState state_;
  std::string title_;
  std::uint64_t changes_ = 0;
  ScreenObserver* observer_ = nullptr;
};

TextScreen& screen();

// The text window's operations as the conversion calls them. Each does nothing
// while a run-time error is pending.
void set_window_title(const ByteString& title);
void clear_screen();
void print_text(const ByteString& text, bool line_end);
void wrap_before_print(const ByteString& text);

}  // namespace rt
