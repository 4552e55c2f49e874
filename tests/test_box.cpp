// The box model that every front end draws and feeds: its key rule, its
// mouse presses and its layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/box.h"
#include "runtime/codepage.h"
#include "runtime/keys.h"

namespace {

using rt::BoxAnswer;

// The longest line, "Line: 139 (in main module)", has 26 characters. With two blanks and a frame
// cell on each side the box is 32 wide, and the coordinates in the tests below depend on that, so
// changing this text moves them.
const rt::Box kReport{rt::BoxButtons::yes_no, "Unhandled Error #75",
                      "Line: 139 (in main module)\nPath/File access error\nContinue?"};
const rt::Box kCritical{rt::BoxButtons::ok, "Critical Error #8", "Out of memory"};

// The first answer that the keys give, and the selection after them.
struct Outcome {
  BoxAnswer answer = BoxAnswer::none;
  BoxAnswer selected = BoxAnswer::none;
};

// Feeds a fresh model until a key answers; keys after that one are never fed. If no key answers,
// the answer is none and the selection shows where the keys left it.
Outcome press(const rt::Box& box, const std::vector<int>& keys) {
  rt::BoxModel model(box);
  Outcome outcome;
  for (int key : keys) {
    outcome.answer = model.key(key);
    if (outcome.answer != BoxAnswer::none) break;
  }
  outcome.selected = model.selected();
  return outcome;
}

// Gives words so that a failed comparison prints readable answers. The switch has no default, and
// "?" is reached only by a value outside the four listed.
std::string name(BoxAnswer a) {
  switch (a) {
    case BoxAnswer::none: return "none";
    case BoxAnswer::yes: return "yes";
    case BoxAnswer::no: return "no";
    case BoxAnswer::ok: return "ok";
  }
  return "?";
}

// The box's rows as text: each cell's glyph.
std::vector<std::string> rows(const rt::BoxModel& model) {
  std::vector<std::string> out;
  for (int r = 0; r < model.height(); ++r) {
    std::string row;
    // Cells hold code page 437 codes, so each is turned into its glyph and appended as UTF-8 to
    // match the literals in the tests. A frame glyph takes several bytes, so a row's size() is not
    // its width in cells.
    for (int c = 0; c < model.width(); ++c) rt::append_utf8(row, rt::cp437_glyph(model.at(r, c).code));
    out.push_back(row);
  }
  return out;
}

TEST(BoxModel, KeysOfAYesNoBox) {
  struct Case {
    std::vector<int> keys;
    BoxAnswer answer;
    // Checked apart from the answer because a letter answers without moving the selection: 'n'
    // gives no while Yes stays selected.
    BoxAnswer selected;
  };
  const int esc = 27, tab = 9, enter = 13;
  static const Case cases[] = {
      {{'y'}, BoxAnswer::yes, BoxAnswer::yes},
      {{'Y'}, BoxAnswer::yes, BoxAnswer::yes},
      {{'n'}, BoxAnswer::no, BoxAnswer::yes},
      {{'N'}, BoxAnswer::no, BoxAnswer::yes},
      {{enter}, BoxAnswer::yes, BoxAnswer::yes},  // Yes is selected at first
      {{' '}, BoxAnswer::yes, BoxAnswer::yes},
      {{tab, enter}, BoxAnswer::no, BoxAnswer::no},
      {{tab, ' '}, BoxAnswer::no, BoxAnswer::no},
      {{tab, tab, enter}, BoxAnswer::yes, BoxAnswer::yes},
      {{rt::kKeyRight, enter}, BoxAnswer::no, BoxAnswer::no},
      {{rt::kKeyLeft, enter}, BoxAnswer::no, BoxAnswer::no},
      {{rt::kKeyUp, rt::kKeyDown, enter}, BoxAnswer::yes, BoxAnswer::yes},
      {{rt::kKeyBackTab, ' '}, BoxAnswer::no, BoxAnswer::no},
      {{tab, 'y'}, BoxAnswer::yes, BoxAnswer::no},  // the letter, not the selection
      // Escape, and every key that is no button's, does nothing.
      {{esc}, BoxAnswer::none, BoxAnswer::yes},
      {{esc, tab, esc}, BoxAnswer::none, BoxAnswer::no},
      {{'o', 'O', 'x', 'j', 0, 8, 10, 127, 255, rt::kNoCharacter}, BoxAnswer::none, BoxAnswer::yes},
  };
  for (const Case& c : cases) {
    const Outcome got = press(kReport, c.keys);
    std::string keys;
    // Keys are listed as decimal codes because many of them, such as 27 or 0, do not print.
    for (int k : c.keys) keys += std::to_string(k) + " ";
    EXPECT_EQ(name(got.answer), name(c.answer)) << "keys " << keys;
    EXPECT_EQ(name(got.selected), name(c.selected)) << "keys " << keys;
  }
}

TEST(BoxModel, KeysOfAnOkBox) {
  struct Case {
    int key;
    BoxAnswer answer;
  };
  static const Case cases[] = {
      {13, BoxAnswer::ok}, {' ', BoxAnswer::ok}, {'o', BoxAnswer::ok}, {'O', BoxAnswer::ok},
      {27, BoxAnswer::none}, {'y', BoxAnswer::none}, {'n', BoxAnswer::none}, {9, BoxAnswer::none},
      {rt::kKeyRight, BoxAnswer::none},
  };
  for (const Case& c : cases) {
    // Each key gets its own model, so no case depends on the one before.
    EXPECT_EQ(name(press(kCritical, {c.key}).answer), name(c.answer)) << "key " << c.key;
  }
}

TEST(BoxModel, LayoutOfTheReport) {
  rt::BoxModel model(kReport);
  const std::vector<std::string> expected = {
      "┌──────────────────────────────┐",
      "│  Unhandled Error #75         │",
      "├──────────────────────────────┤",
      "│  Line: 139 (in main module)  │",
      "│  Path/File access error      │",
      "│  Continue?                   │",
      "│                              │",
      "│         [Yes]    No          │",
      "└──────────────────────────────┘",
  };
  EXPECT_EQ(rows(model), expected);
  EXPECT_EQ(model.at(0, 0).role, rt::BoxRole::frame);
  EXPECT_EQ(model.at(1, 3).role, rt::BoxRole::title);
  EXPECT_EQ(model.at(3, 3).role, rt::BoxRole::text);
  // The button cells span columns 10-14 for Yes and 18-21 for No, brackets or blanks included, so
  // column 18 belongs to No although it shows a blank here.
  EXPECT_EQ(model.at(7, 10).role, rt::BoxRole::selected_button);
  EXPECT_EQ(model.at(7, 18).role, rt::BoxRole::button);

  // Tab moves the brackets but not the words: Yes stays at columns 11-13 and No at 19-20, and only
  // the roles swap.
  model.key(9);
  EXPECT_EQ(rows(model)[7], "│          Yes    [No]         │");
  EXPECT_EQ(model.at(7, 10).role, rt::BoxRole::button);
  EXPECT_EQ(model.at(7, 18).role, rt::BoxRole::selected_button);
}

TEST(BoxModel, LayoutOfAnOkBoxAndAWideTitle) {
  rt::BoxModel ok(kCritical);
  const std::vector<std::string> expected = {
      "┌─────────────────────┐",
      "│  Critical Error #8  │",
      "├─────────────────────┤",
      "│  Out of memory      │",
      "│                     │",
      "│        [OK]         │",
      "└─────────────────────┘",
  };
  EXPECT_EQ(rows(ok), expected);
  // The title sets the width when it is the widest: it is never cut.
  rt::BoxModel wide(rt::Box{rt::BoxButtons::yes_no, "Unhandled Error #75 of a long title", "x"});
  // The title has 35 characters, which makes the box 41 wide although its text is a single
  // character.
  EXPECT_EQ(rows(wide)[1], "│  Unhandled Error #75 of a long title  │");
}

TEST(BoxModel, PlacedInTheMiddleOfTheRowsShown) {
  rt::BoxModel model(kReport);  // 32 x 9
  // (80 - 32) / 2 = 24 columns on the left.
  EXPECT_EQ(model.left_in(80), 24);
  EXPECT_EQ(model.top_in(25), 8);
  // An odd remainder rounds towards the top: (24 - 9) / 2 = 7.5 gives 7.
  EXPECT_EQ(model.top_in(24), 7);
}

TEST(BoxModel, MousePresses) {
  rt::BoxModel model(kReport);
  // The button row is the last one above the bottom frame: row 7 of the 9.
  const int buttons = model.height() - 2;
  struct Case {
    // Counted from 0 at the box's own top left corner, frame included, not from the screen's. The
    // cases probe both edges of each button, the gap at 15-17 and rows without buttons.
    int row, col;
    BoxAnswer answer;
  };
  static const Case cases[] = {
      {buttons, 9, BoxAnswer::none}, {buttons, 10, BoxAnswer::yes}, {buttons, 14, BoxAnswer::yes},
      {buttons, 15, BoxAnswer::none}, {buttons, 17, BoxAnswer::none}, {buttons, 18, BoxAnswer::no},
      {buttons, 21, BoxAnswer::no}, {buttons, 22, BoxAnswer::none}, {buttons - 1, 12, BoxAnswer::none},
      {1, 5, BoxAnswer::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name(model.press_at(c.row, c.col)), name(c.answer)) << c.row << "," << c.col;
  }
  // A press takes the button under it, whatever is selected.
  model.key(9);
  // Tab has selected No, yet column 11 lies in Yes, so the press answers yes.
  EXPECT_EQ(name(model.press_at(buttons, 11)), "yes");
}

}  // namespace
