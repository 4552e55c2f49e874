// The text screen's rules: the hold at the right edge, the wrap before a text,
// scrolling in the view band, the bottom row of the end of program, and the
// rows a short terminal shows.
#include <gtest/gtest.h>

#include <string>

#include "runtime/text_screen.h"

namespace {

using rt::ScreenState;

// Brings an expected text to the 80 columns of a row. A text longer than 80 would make the
// unsigned count wrap around and the constructor throw.
std::string padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }
// The tests name rows from 1, row_text counts from 0. The cursor fields row and col are also
// 0-based, so row 25 on the screen is s.row == 24.
std::string row(const ScreenState& s, int row_from_1) { return std::string(s.row_text(row_from_1 - 1)); }

// Each row r (1-based) shows "row r".
ScreenState numbered_screen() {
  ScreenState s;
  for (int r = 1; r <= rt::kRows; ++r) {
    // Placing the cursor by hand fills the rows without any line end or scroll, which are what the
    // tests using this screen examine. The cursor ends behind the text of row 25, so most of them
    // set it anew.
    s.row = r - 1;
    s.col = 0;
    rt::screen_put(s, "row " + std::to_string(r), nullptr);
  }
  return s;
}

TEST(TextScreen, ACharacterInColumn80HoldsTheCursorThere) {
  ScreenState s;
  rt::screen_put(s, std::string(80, 'x'), nullptr);
  EXPECT_EQ(row(s, 1), std::string(80, 'x'));
  EXPECT_EQ(s.row, 0);
  // The cursor stays on the last column and held records that this column is already filled. The
  // wrap is put off until another character comes.
  EXPECT_EQ(s.col, 79);
  EXPECT_TRUE(s.held);
  EXPECT_EQ(row(s, 2), padded(""));

  // The next character first moves to the new row and is then written there, which is why it ends
  // at column index 1.
  rt::screen_put(s, "y", nullptr);
  EXPECT_EQ(row(s, 1), std::string(80, 'x'));
  EXPECT_EQ(row(s, 2), padded("y"));
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 1);
  EXPECT_FALSE(s.held);
}

TEST(TextScreen, ALineEndGivesExactlyOneNewRow) {
  struct Case {
    int start_col;
    int length;
    int row_after;
  };
  // A full row leaves the cursor held, and the line end uses up that pending wrap: 80 characters
  // end on row index 1, not 2. The 81st has already wrapped, so the line end after it gives 2.
  // Starting at column index 40, the same border lies between 40 and 41 characters.
  static const Case cases[] = {
      {0, 0, 1}, {0, 79, 1}, {0, 80, 1}, {0, 81, 2}, {40, 40, 1}, {40, 41, 2}, {0, 160, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from column " + std::to_string(c.start_col + 1) + ", " + std::to_string(c.length) +
                 " characters");
    ScreenState s;
    s.col = c.start_col;
    rt::screen_put(s, std::string(c.length, 'x'), nullptr);
    rt::screen_line_end(s, nullptr);
    EXPECT_EQ(s.row, c.row_after);
    EXPECT_EQ(s.col, 0);
    EXPECT_FALSE(s.held);
    // Writing a character shows that the cursor fields are true: it must land in the first cell of
    // the row they name.
    rt::screen_put(s, "z", nullptr);
    EXPECT_EQ(s.at(c.row_after, 0), 'z');
  }
}

TEST(TextScreen, WrapBeforeOnlyWhenTheTextDoesNotFitOutsideColumn1) {
  struct Case {
    const char* name;
    int col;  // 0-based
    bool held;
    std::size_t length;
    bool wraps;
  };
  // Outside column 1 the text must fit into the 80 - col cells left: from index 10, 70 characters
  // fit and 71 wrap. A held cursor has no cell left, so even one character wraps. In column 1 a
  // wrap would gain nothing, however long the text is.
  static const Case cases[] = {
      {"column 1, fits", 0, false, 10, false},
      {"column 1, a full row", 0, false, 80, false},
      {"column 1, 81 characters", 0, false, 81, false},
      {"fits exactly", 10, false, 70, false},
      {"one too many", 10, false, 71, true},
      {"last column free", 79, false, 1, false},
      {"last column free, two", 79, false, 2, true},
      {"held, one character", 79, true, 1, true},
      {"held, a long text", 79, true, 30, true},
      {"empty text", 50, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenState s;
    s.row = 3;
    // Typing col characters leaves the cursor at that index. For 79 the last cell is still free,
    // and the b below fills it and brings on the hold.
    rt::screen_put(s, std::string(c.col, 'a'), nullptr);
    if (c.held) rt::screen_put(s, "b", nullptr);
    ASSERT_EQ(s.held, c.held);
    const ScreenState before = s;
    rt::screen_wrap_before(s, c.length, nullptr);
    if (c.wraps) {
      EXPECT_EQ(s.row, 4);
      EXPECT_EQ(s.col, 0);
      EXPECT_FALSE(s.held);
    } else {
      EXPECT_EQ(s.row, before.row);
      EXPECT_EQ(s.col, before.col);
      EXPECT_EQ(s.held, before.held);
    }
    // The wrap moves only the cursor. Row index 3 is far from the bottom, so no scroll may change
    // the cells either.
    EXPECT_EQ(s.cells, before.cells);
  }
}

TEST(TextScreen, A81CharacterTextInColumn1WrapsCharacterByCharacter) {
  ScreenState s;
  const std::string text = std::string(80, 'a') + "b";
  // Leaves the cursor where it is, so the split after 80 characters is made by screen_put alone.
  rt::screen_wrap_before(s, text.size(), nullptr);
  rt::screen_put(s, text, nullptr);
  EXPECT_EQ(row(s, 1), std::string(80, 'a'));
  EXPECT_EQ(row(s, 2), padded("b"));
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 1);
}

TEST(TextScreen, ALineEndOnTheBottomRowScrolls) {
  ScreenState s = numbered_screen();
  s.row = 24;
  s.col = 5;
  rt::screen_line_end(s, nullptr);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(s, r), padded("row " + std::to_string(r + 1))) << "row " << r;
  EXPECT_EQ(row(s, 25), padded(""));
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 0);
}

TEST(TextScreen, TextRunningPastTheBottomRightCornerScrolls) {
  ScreenState s = numbered_screen();
  s.row = 24;
  s.col = 0;
  rt::screen_put(s, std::string(80, 'x'), nullptr);
  EXPECT_EQ(row(s, 1), padded("row 1"));  // the hold: nothing moved yet
  EXPECT_TRUE(s.held);
  // The y releases the hold on the bottom row, so everything moves up before it is written: row 1
  // is lost and the x row becomes row 24.
  rt::screen_put(s, "yz", nullptr);
  EXPECT_EQ(row(s, 1), padded("row 2"));
  EXPECT_EQ(row(s, 24), std::string(80, 'x'));
  EXPECT_EQ(row(s, 25), padded("yz"));
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 2);
}

// The progress line: a title, then one dot at a time, each after a wrap test.
TEST(TextScreen, ProgressDotsFillRowsToColumn80) {
  ScreenState s;
  rt::screen_put(s, "Creating wave file", nullptr);
  auto dot = [&] {
    rt::screen_wrap_before(s, 1, nullptr);
    rt::screen_put(s, ".", nullptr);
  };
  // The title has 18 characters, so 62 dots fill the row exactly and leave the cursor held.
  for (int i = 0; i < 62; ++i) dot();
  EXPECT_EQ(row(s, 1), "Creating wave file" + std::string(62, '.'));
  EXPECT_EQ(row(s, 2), padded(""));
  EXPECT_TRUE(s.held);

  dot();  // the 63rd
  EXPECT_EQ(row(s, 2), padded("."));
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 1);

  // 79 more dots join the 63rd to fill row 2: 62 + 80 = 142 in all. The next one opens row 3.
  for (int i = 63; i < 142; ++i) dot();
  EXPECT_EQ(row(s, 2), std::string(80, '.'));
  EXPECT_EQ(row(s, 3), padded(""));
  dot();  // the 143rd
  EXPECT_EQ(row(s, 3), padded("."));
  EXPECT_EQ(s.row, 2);

  // Ending the full line gives one line end, not two.
  ScreenState full;
  rt::screen_put(full, "Creating wave file", nullptr);
  for (int i = 0; i < 62; ++i) {
    rt::screen_wrap_before(full, 1, nullptr);
    rt::screen_put(full, ".", nullptr);
  }
  rt::screen_line_end(full, nullptr);
  EXPECT_EQ(full.row, 1);
}

TEST(TextScreen, TheEndOfProgramTakesOnlyTheBottomRow) {
  ScreenState s = numbered_screen();
  s.row = 9;
  s.col = 30;
  // From here on only the bottom row scrolls. The cursor goes to its start from wherever it was,
  // here row 10.
  rt::screen_narrow_to_bottom(s, nullptr);
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 0);
  rt::screen_line_end(s, nullptr);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(s, r), padded("row " + std::to_string(r))) << "row " << r;
  EXPECT_EQ(row(s, 25), padded(""));
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 0);

  rt::screen_put(s, "Press any key to continue", nullptr);
  EXPECT_EQ(row(s, 25), padded("Press any key to continue"));
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.col, 25);

  // Whatever follows stays in the bottom row.
  rt::screen_put(s, std::string(80, 'x'), nullptr);
  rt::screen_line_end(s, nullptr);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(s, r), padded("row " + std::to_string(r))) << "row " << r;
}

TEST(TextScreen, AMessageOnRow25EndsOnRow24AboveThePrompt) {
  ScreenState s;
  for (int i = 0; i < 24; ++i) rt::screen_line_end(s, nullptr);
  ASSERT_EQ(s.row, 24);
  // The message has 26 characters and the cursor is in column 1, so this does not move it.
  rt::screen_wrap_before(s, 26, nullptr);
  rt::screen_put(s, "File created successfully!", nullptr);
  rt::screen_line_end(s, nullptr);
  EXPECT_EQ(row(s, 24), padded("File created successfully!"));
  EXPECT_EQ(row(s, 25), padded(""));

  // Narrowing has to come before the line end. In the other order the line end would scroll the
  // whole screen once more and push the message up to row 23.
  rt::screen_narrow_to_bottom(s, nullptr);
  rt::screen_line_end(s, nullptr);
  rt::screen_put(s, "Press any key to continue", nullptr);
  EXPECT_EQ(row(s, 24), padded("File created successfully!"));
  EXPECT_EQ(row(s, 25), padded("Press any key to continue"));
}

TEST(TextScreen, AMessageHigherUpStaysWhereItIs) {
  ScreenState s;
  // Five line ends put the message on row 6, far enough up that its own line end scrolls nothing.
  for (int i = 0; i < 5; ++i) rt::screen_line_end(s, nullptr);
  rt::screen_put(s, "File created successfully!", nullptr);
  rt::screen_line_end(s, nullptr);
  rt::screen_narrow_to_bottom(s, nullptr);
  rt::screen_line_end(s, nullptr);
  rt::screen_put(s, "Press any key to continue", nullptr);
  EXPECT_EQ(row(s, 6), padded("File created successfully!"));
  for (int r = 7; r <= 24; ++r) EXPECT_EQ(row(s, r), padded("")) << "row " << r;
  EXPECT_EQ(row(s, 25), padded("Press any key to continue"));
}

TEST(TextScreen, Code7ShowsNothingAndMovesNothing) {
  ScreenState s;
  // The result counts the codes 7 in the text, not the characters shown: here both are 2, but the
  // lone code 7 further down gives 1 and shows nothing.
  EXPECT_EQ(rt::screen_put(s, "a\ab\a", nullptr), 2);
  EXPECT_EQ(row(s, 1), padded("ab"));
  EXPECT_EQ(s.col, 2);

  // Not even out of the hold at the right edge.
  ScreenState held;
  rt::screen_put(held, std::string(80, 'x'), nullptr);
  const ScreenState before = held;
  EXPECT_EQ(rt::screen_put(held, "\a", nullptr), 1);
  EXPECT_EQ(held.cells, before.cells);
  EXPECT_EQ(held.row, 0);
  EXPECT_EQ(held.col, 79);
  EXPECT_TRUE(held.held);
}

TEST(TextScreen, ClearBlanksTheScreenAndHomesTheCursor) {
  ScreenState s = numbered_screen();
  // Starting behind "row 25", 74 of these fill the row and 6 wrap, which scrolls. The clear thus
  // begins with a moved picture and a cursor away from home.
  rt::screen_put(s, std::string(80, 'x'), nullptr);
  rt::screen_clear(s, nullptr);
  for (int r = 1; r <= rt::kRows; ++r) EXPECT_EQ(row(s, r), padded("")) << "row " << r;
  EXPECT_EQ(s.row, 0);
  EXPECT_EQ(s.col, 0);
  EXPECT_FALSE(s.held);
}

// A terminal of 24 rows shows rows 1 to 24 until the cursor is on row 25, then
// rows 2 to 25; one of 25 rows or more shows them all.
TEST(TextScreen, TheRowsShownKeepTheCursorInSight) {
  static const struct {
    int cursor_row;  // 0-based
    int rows;
    int first;
  } cases[] = {
      {0, 24, 0}, {2, 24, 0}, {23, 24, 0}, {24, 24, 1},
      {0, 25, 0}, {24, 25, 0}, {24, 30, 0},
  };
  for (const auto& c : cases) {
    // With 24 rows, a cursor at index 23 is still on the last row shown, while index 24 needs the
    // view to start one row lower. More rows than the screen has never give a negative first row.
    EXPECT_EQ(rt::first_row_shown(c.cursor_row, c.rows), c.first)
        << "cursor on row " << c.cursor_row + 1 << ", " << c.rows << " rows";
  }
}

}  // namespace
