// The line input: which typed answers are valid and what they store, what each
// key does to the answer, and what the user sees while answering.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "runtime/errors.h"
#include "runtime/keys.h"
#include "runtime/line_input.h"

namespace {

using rt::AnswerKind;
using Kind = rt::KeyOutcome::Kind;

// Control codes as they arrive among the keys. They are ints, like the elements of the key
// vectors, because a sequence can also hold rt::kNoCharacter, which stands beside ordinary codes
// in the tables below.
constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kBell = 7;
constexpr int kEsc = 27;

// Serves only the trace texts. Whatever is not a string is named unsigned8, so a third answer kind
// would be mislabelled here until it gets its own branch.
std::string kind_name(AnswerKind kind) {
  return kind == AnswerKind::string ? "string" : "unsigned8";
}

// Keys for each byte of `text`, then `more`.
std::vector<int> keys_of(std::string_view text, std::vector<int> more = {}) {
  std::vector<int> keys;
  // Reading each char as unsigned keeps bytes from 128 up as positive codes. A plain char may be
  // signed and would turn them into negative ones.
  for (unsigned char c : text) keys.push_back(c);
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

std::vector<int> repeated(int code, int count, std::vector<int> more = {}) {
  // The parentheses matter: they ask for count copies of code, while braces would make a list of
  // two elements. The cast means a negative count would become a huge size, so callers pass zero
  // or more.
  std::vector<int> keys(static_cast<std::size_t>(count), code);
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

harness::Script script(std::vector<int> keys) {
  harness::Script s;
  // Only the keys are set; the rest of the script keeps its defaults. The vector is taken by value
  // so that a temporary can be moved in, while a caller's named vector stays intact.
  s.keys = std::move(keys);
  return s;
}

std::string describe(const std::vector<int>& keys) {
  std::string out;
  for (int k : keys) {
    if (!out.empty()) out += ',';
    out += std::to_string(k);
  }
  // Long sequences are cut to keep failure messages readable. 256 times code 97 makes 767
  // characters, so the message shows the first 60 of them and then "...(256 keys)".
  return out.size() > 120 ? out.substr(0, 60) + "...(" + std::to_string(keys.size()) + " keys)" : out;
}

// ---------------------------------------------------------------------------
// check_answer

struct StringCase {
  const char* typed;
  bool valid;
  // Compared only for valid answers, so the empty text in the refused rows is a filler and not a
  // promise about what check_answer leaves there.
  const char* stored;
};

// The quote rule runs through the whole table: only a quote in first place opens the quotes, the
// next one closes them, and after that not even a space may follow. A comma is accepted only
// between them, so "a,b is valid with its quote still open, while a,b is not.
TEST(CheckAnswer, StringAnswers) {
  static const StringCase cases[] = {
      {"", true, ""},
      {"game.tp", true, "game.tp"},
      {"dir/game.tp", true, "dir/game.tp"},
      {"  x  y  ", true, "  x  y  "},                  // spaces are kept everywhere
      {"\"game.tp", true, "game.tp"},                 // the quotes may stay open
      {"\"game.tp\"", true, "game.tp"},               // neither quote is stored
      {"\"game.tp\"x", false, ""},                    // nothing after the closing quote
      {"\"game.tp\" ", false, ""},
      {"\"game.tp\",", false, ""},
      {"\"game.tp\"\"", false, ""},
      {"\"", true, ""},                                // a quote alone gives empty
      {"\"\"", true, ""},
      {",", false, ""},                                // a comma outside quotes
      {"a,b", false, ""},
      {"ab,", false, ""},
      {"\"a,b\"", true, "a,b"},                       // inside quotes it is stored
      {"\"a,b", true, "a,b"},
      {" \"ab", true, " \"ab"},                       // a quote not first is ordinary
      {"a\"b\"c", true, "a\"b\"c"},
      {"a\"b,c\"", false, ""},                        // ... so it opens nothing
      {"\x1b", true, "\x1b"},
  };
  for (const auto& c : cases) {
    // The loop goes on after a failed EXPECT, so the trace has to say which row failed. The
    // brackets make leading and trailing spaces visible.
    SCOPED_TRACE(std::string("typed [") + c.typed + "]");
    const auto check = rt::check_answer(c.typed, AnswerKind::string);
    EXPECT_EQ(check.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(check.stored, c.stored);
    }
  }
}

struct NumberCase {
  const char* typed;
  bool valid;
  // Meaningful only when valid is true; refused rows carry 0 as a filler.
  int value;
};

TEST(CheckAnswer, Unsigned8Answers) {
  // Bare prefixes such as & and &H count as valid with value 0, because the editor tests type &H1
  // key by key and pass through both. The digit limits count leading zeros: two hexadecimal
  // digits, three octal ones. The range is checked as well: &O377 is 3*64 + 7*8 + 7 = 255 and
  // passes, &O400 would be 256 and fails. A decimal 0 takes no further digit.
  static const NumberCase cases[] = {
      {"", true, 0},
      {"0", true, 0},
      {"00", false, 0},
      {"01", false, 0},
      {"1", true, 1},
      {"9", true, 9},
      {"25", true, 25},
      {"199", true, 199},
      {"255", true, 255},
      {"256", false, 0},
      {"300", false, 0},
      {"999", false, 0},
      {"1000", false, 0},
      {"&", true, 0},
      {"&H", true, 0},
      {"&h", true, 0},
      {"&O", true, 0},
      {"&o", true, 0},
      {"&H1", true, 1},
      {"&Hf", true, 15},
      {"&h0F", true, 15},
      {"&HFF", true, 255},
      {"&hff", true, 255},
      {"&H00", true, 0},
      {"&H001", false, 0},  // a third hexadecimal digit, even behind zeros
      {"&H100", false, 0},
      {"&HG", false, 0},
      {"&H-1", false, 0},
      {"&O001", true, 1},
      {"&o17", true, 15},
      {"&O40", true, 32},
      {"&O377", true, 255},
      {"&O400", false, 0},
      {"&O777", false, 0},
      {"&O0000", false, 0},  // a fourth octal digit
      {"&O8", false, 0},
      {"&X", false, 0},
      {"&1", false, 0},
      {"&&", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {" ", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {".", false, 0},
      {"1.", false, 0},
      {"1e2", false, 0},
      {"1E", false, 0},
      {"a", false, 0},
      {"H", false, 0},
      {"1a", false, 0},
      {",", false, 0},
      {"1,2", false, 0},
      {"\"1\"", true, 1},
      {"\"1", true, 1},
      {"\"1\"x", false, 0},
      {"\"1\"\"", false, 0},
      {"\"", true, 0},
      {"\"\"", true, 0},
      {"\"&HFF\"", true, 255},
      {"\"&O40", true, 32},
      {"\"256\"", false, 0},
      {"\"1,2\"", false, 0},
      {"1\"", false, 0},  // a quote that is neither first nor closing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed [") + c.typed + "]");
    const auto check = rt::check_answer(c.typed, AnswerKind::unsigned8);
    EXPECT_EQ(check.valid, c.valid);
    // A refused answer has no value to rely on, so value is looked at only after valid has been
    // confirmed.
    if (c.valid) {
      EXPECT_EQ(check.value, c.value);
    }
  }
}

// ---------------------------------------------------------------------------
// LineEditor: whole key sequences

struct EditorCase {
  // Used only in the trace. Of the last two fields, the one that does not belong to kind is a
  // filler and is never compared.
  const char* name;
  AnswerKind kind;
  std::vector<int> keys;
  std::string typed;   // what stands on screen
  std::string stored;  // string answers
  int value;           // unsigned 8-bit answers
};

// Each row presses all its keys and looks only at the end state. Keys that are refused or ignored
// must therefore leave no trace: 2, 5, 6 ends as 25, because 256 is out of range, and the later
// keys of a row act on what was kept.
TEST(LineEditor, KeySequencesGiveTheAnswer) {
  // 255 characters is the most an answer holds. With 255 typed, a Backspace makes room for exactly
  // one more: z is taken as the 255th and the y after it is ignored.
  const std::string a255(255, 'a');
  // A tab becomes spaces up to the next multiple of 8, counted from the start of the typed answer
  // with an opening quote included: 3 characters get 5 spaces, 8 get 8, a lone quote gets 7. The
  // limit cuts this short: after 250 the next multiple is 256, but only 5 spaces fit.
  const std::vector<EditorCase> cases = {
      {"plain", AnswerKind::string, keys_of("abc"), "abc", "abc", 0},
      {"backspace", AnswerKind::string, keys_of("ab", {kBackspace}), "a", "a", 0},
      {"backspace on empty", AnswerKind::string, {kBackspace, kBackspace, 'a'}, "a", "a", 0},
      {"closing quote ends it", AnswerKind::string, keys_of("\"ab\"x, \""), "\"ab\"", "ab", 0},
      {"backspace reopens the quotes", AnswerKind::string, keys_of("\"ab\"", {kBackspace, ',', 'c'}),
       "\"ab,c", "ab,c", 0},
      {"tab after closing quote", AnswerKind::string, keys_of("\"a\"", {kTab}), "\"a\"", "a", 0},
      {"comma refused", AnswerKind::string, keys_of("a,b"), "ab", "ab", 0},
      {"comma inside quotes", AnswerKind::string, keys_of("\"a,b"), "\"a,b", "a,b", 0},
      {"quote not first", AnswerKind::string, keys_of(" \"a\"b"), " \"a\"b", " \"a\"b", 0},
      {"bell not stored", AnswerKind::string, {kBell, 'a', kBell, 'b'}, "ab", "ab", 0},
      {"ignored codes", AnswerKind::string,
       {10, 11, 12, 28, 29, 30, 31, rt::kNoCharacter, 'a', 10, rt::kNoCharacter}, "a", "a", 0},
      {"escape appended", AnswerKind::string, {'a', kEsc, 'b'}, "a\x1b" "b", "a\x1b" "b", 0},
      {"tab on empty", AnswerKind::string, {kTab}, std::string(8, ' '), std::string(8, ' '), 0},
      {"tab after 3", AnswerKind::string, keys_of("abc", {kTab}), "abc     ", "abc     ", 0},
      {"tab after 8", AnswerKind::string, repeated('a', 8, {kTab}), std::string(8, 'a') + std::string(8, ' '),
       std::string(8, 'a') + std::string(8, ' '), 0},
      {"tab counts the quote", AnswerKind::string, {'"', kTab}, "\"" + std::string(7, ' '),
       std::string(7, ' '), 0},
      {"256th ignored", AnswerKind::string, repeated('a', 256), a255, a255, 0},
      {"tab near the limit", AnswerKind::string, repeated('a', 250, {kTab}), std::string(250, 'a') + "     ",
       std::string(250, 'a') + "     ", 0},
      {"tab at the limit", AnswerKind::string, repeated('a', 255, {kTab}), a255, a255, 0},
      {"backspace at the limit frees room", AnswerKind::string, repeated('a', 255, {kBackspace, 'z', 'y'}),
       std::string(254, 'a') + "z", std::string(254, 'a') + "z", 0},
      {"2,5,6", AnswerKind::unsigned8, keys_of("256"), "25", "", 25},
      {"0,1", AnswerKind::unsigned8, keys_of("01"), "0", "", 0},
      {"&O400", AnswerKind::unsigned8, keys_of("&O400"), "&O40", "", 32},
      {"&H001", AnswerKind::unsigned8, keys_of("&H001"), "&H00", "", 0},
      {"&H1", AnswerKind::unsigned8, keys_of("&H1"), "&H1", "", 1},
      {"&O001", AnswerKind::unsigned8, keys_of("&O001"), "&O001", "", 1},
      {"&HFFF", AnswerKind::unsigned8, keys_of("&HFFF"), "&HFF", "", 255},
      {"&X", AnswerKind::unsigned8, keys_of("&X"), "&", "", 0},
      {"signs, space, point, letter first", AnswerKind::unsigned8, keys_of("-+ .ae1"), "1", "", 1},
      {"tab in a number", AnswerKind::unsigned8, keys_of("1", {kTab}), "1", "", 1},
      {"tab on an empty number", AnswerKind::unsigned8, {kTab}, "", "", 0},
      {"quoted number", AnswerKind::unsigned8, keys_of("\"1\"2"), "\"1\"", "", 1},
      {"backspace gives the shorter value", AnswerKind::unsigned8, keys_of("25", {kBackspace, '0'}), "20", "",
       20},
      {"backspace then a digit after 0", AnswerKind::unsigned8, keys_of("0", {kBackspace, '7'}), "7", "", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + kind_name(c.kind) + "): keys " + describe(c.keys));
    rt::LineEditor editor(c.kind);
    // The outcome of each press is dropped on purpose; OneKeyOutcome checks what a single key
    // reports.
    for (int key : c.keys) editor.press(key);
    EXPECT_EQ(editor.typed(), c.typed);
    const auto answer = editor.answer();
    // Holds for every row, also those with refused keys: a key that would make the answer invalid
    // is not kept, so the editor can be asked for its answer after any of these sequences.
    EXPECT_TRUE(answer.valid);
    if (c.kind == AnswerKind::string) {
      EXPECT_EQ(answer.stored, c.stored);
    } else {
      EXPECT_EQ(answer.value, c.value);
    }
  }
}

// ---------------------------------------------------------------------------
// LineEditor: what one key does

struct KeyCase {
  // The keys in before bring the editor into a state, and only the one key after them is judged.
  const char* name;
  AnswerKind kind;
  std::vector<int> before;
  int key;
  Kind outcome;
  // Tells the two reasons for a redraw apart: true when the key was not accepted, false when a
  // Backspace really removed a character.
  bool refused;
  // Compared only when the outcome is an echo; for a tab it holds the spaces and not code 9.
  std::string echo;
};

// A key without effect can end in two ways. A full answer, an empty one under Backspace, or a code
// without meaning gives ignored, with nothing to draw. A character the answer's rules forbid gives
// redraw with refused set, so 6 after 25 is refused while a 256th character is merely ignored.
TEST(LineEditor, OneKeyOutcome) {
  const std::vector<KeyCase> cases = {
      {"character", AnswerKind::string, {}, 'a', Kind::echo, false, "a"},
      {"escape", AnswerKind::string, {}, kEsc, Kind::echo, false, "\x1b"},
      {"tab on empty", AnswerKind::string, {}, kTab, Kind::echo, false, std::string(8, ' ')},
      {"tab after 3", AnswerKind::string, keys_of("abc"), kTab, Kind::echo, false, std::string(5, ' ')},
      {"tab near the limit", AnswerKind::string, repeated('a', 250), kTab, Kind::echo, false,
       std::string(5, ' ')},
      {"tab at the limit", AnswerKind::string, repeated('a', 255), kTab, Kind::ignored, false, ""},
      {"256th character", AnswerKind::string, repeated('a', 255), 'b', Kind::ignored, false, ""},
      {"backspace on empty", AnswerKind::string, {}, kBackspace, Kind::ignored, false, ""},
      {"backspace", AnswerKind::string, keys_of("a"), kBackspace, Kind::redraw, false, ""},
      {"comma outside quotes", AnswerKind::string, keys_of("a"), ',', Kind::redraw, true, ""},
      {"after the closing quote", AnswerKind::string, keys_of("\"a\""), 'x', Kind::redraw, true, ""},
      {"tab after the closing quote", AnswerKind::string, keys_of("\"a\""), kTab, Kind::redraw, true, ""},
      {"bell", AnswerKind::string, keys_of("a"), kBell, Kind::bell, false, ""},
      {"enter", AnswerKind::string, keys_of("a"), kEnter, Kind::enter, false, ""},
      {"enter on empty", AnswerKind::unsigned8, {}, kEnter, Kind::enter, false, ""},
      {"code 10", AnswerKind::string, {}, 10, Kind::ignored, false, ""},
      {"code 11", AnswerKind::string, {}, 11, Kind::ignored, false, ""},
      {"code 12", AnswerKind::string, {}, 12, Kind::ignored, false, ""},
      {"code 28", AnswerKind::string, {}, 28, Kind::ignored, false, ""},
      {"code 29", AnswerKind::string, {}, 29, Kind::ignored, false, ""},
      {"code 30", AnswerKind::string, {}, 30, Kind::ignored, false, ""},
      {"code 31", AnswerKind::string, {}, 31, Kind::ignored, false, ""},
      {"no character", AnswerKind::string, keys_of("a"), rt::kNoCharacter, Kind::ignored, false, ""},
      {"digit above 255", AnswerKind::unsigned8, keys_of("25"), '6', Kind::redraw, true, ""},
      {"digit after 0", AnswerKind::unsigned8, keys_of("0"), '1', Kind::redraw, true, ""},
      {"minus", AnswerKind::unsigned8, {}, '-', Kind::redraw, true, ""},
      {"tab in a number", AnswerKind::unsigned8, keys_of("1"), kTab, Kind::redraw, true, ""},
      {"digit", AnswerKind::unsigned8, keys_of("2"), '5', Kind::echo, false, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + kind_name(c.kind) + "): key " + std::to_string(c.key) +
                 " after " + describe(c.before));
    rt::LineEditor editor(c.kind);
    for (int key : c.before) editor.press(key);
    // A copy taken before the key under test, so that the later comparisons have the old text
    // whatever press does to the editor.
    const std::string typed_before = editor.typed();
    const auto out = editor.press(c.key);
    EXPECT_EQ(out.kind, c.outcome);
    EXPECT_EQ(out.refused, c.refused);
    if (c.outcome == Kind::echo) {
      EXPECT_EQ(out.echo, c.echo);
      // What is echoed must be exactly what was appended; otherwise screen and answer would drift
      // apart from this key on.
      EXPECT_EQ(editor.typed(), typed_before + c.echo);
    }
    // An accepted Backspace is the one outcome left out of both text checks, as it redraws without
    // being refused and does shorten the text. KeySequencesGiveTheAnswer covers its result.
    if (c.refused || c.outcome == Kind::ignored || c.outcome == Kind::bell || c.outcome == Kind::enter) {
      EXPECT_EQ(editor.typed(), typed_before);
    }
  }
}

// ---------------------------------------------------------------------------
// input_values on the screen

struct Answered {
  // The starting values differ from what an empty answer gives, "" and 0, so a test can tell an
  // emptied destination from one that was never touched.
  std::string text = "old";
  std::uint8_t number = 77;
  // Set on the line after input_values, so it stays false if that call does not come back.
  bool returned = false;
  // True when the input ended by a stop, which here means that the scripted keys ran out, and
  // false when Enter ended it.
  bool stop_seen = false;
};

// Prints `prompt` after `lines_before` empty lines and asks one value of `kind`.
harness::Run ask(AnswerKind kind, const std::vector<int>& keys, Answered& out,
                 const std::string& prompt = "Answer: ", int lines_before = 0, bool line_end = true) {
  conv::Conversion c;
  // The lambda is what runs in place of the whole conversion. It captures by reference, so out is
  // filled by the time harness::run returns and the caller can read it next to the run's screen.
  return harness::run(c, script(keys), [&](conv::Conversion&) {
    // Each empty line moves the prompt down one row. With 24 of them it stands on row 25, where
    // any further row scrolls the screen.
    for (int i = 0; i < lines_before; ++i) rt::print_text("", true);
    rt::print_text(prompt, false);
    // Only the field that matches kind is the destination. The other one keeps its starting value,
    // so tests look at the field of the kind they asked for.
    const auto target = kind == AnswerKind::string ? rt::InputTarget::string(out.text)
                                                   : rt::InputTarget::unsigned8(out.number);
    rt::input_values(target, line_end);
    out.returned = true;
    out.stop_seen = rt::keys().stop_requested();
  });
}

// Fills a text to the full 80 columns that a screen row has. The text must not be longer than
// that: the unsigned subtraction would wrap around to a huge count and the string constructor
// would throw.
std::string padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

TEST(InputValues, EchoesTheAnswerAfterThePromptAndEndsTheLine) {
  const std::string prompt = "Gain Setting (0 = +0dB / 1 = +18dB): ";
  Answered out;
  // The editor ignores a raw code 10, so the \n in harness::typed has to reach it as Enter. The
  // keys of keys_of, in contrast, need kEnter added by hand.
  const auto run = ask(AnswerKind::unsigned8, harness::typed("1\n"), out, prompt);
  EXPECT_TRUE(out.returned);
  EXPECT_FALSE(out.stop_seen);
  EXPECT_EQ(out.number, 1);
  // harness::row counts rows from 1, while screen.row and screen.col count from 0. The answer is
  // thus on the first row and the cursor on the second.
  EXPECT_EQ(harness::row(run.screen, 1), padded(prompt + "1"));
  EXPECT_EQ(run.screen.row, 1);  // Enter printed the line end
  EXPECT_EQ(run.screen.col, 0);
  EXPECT_FALSE(run.screen.cursor_visible);
  // The transcript holds the text without the padding of the screen row.
  EXPECT_EQ(run.transcript, prompt + "1\n");
}

TEST(InputValues, WithoutTheLineEndTheCursorStaysBehindTheAnswer) {
  Answered out;
  const auto run = ask(AnswerKind::string, harness::typed("ab\n"), out, "Answer: ", 0, false);
  EXPECT_EQ(out.text, "ab");
  EXPECT_EQ(run.screen.row, 0);
  // Eight characters of prompt and two of answer leave the cursor at column index 10.
  EXPECT_EQ(run.screen.col, 10);
}

struct ScreenCase {
  // The row text is given unpadded and filled up when compared. Of text and number, only the one
  // that belongs to kind is checked.
  const char* name;
  AnswerKind kind;
  std::vector<int> keys;
  std::string row1;  // the prompt's row as left
  std::string text;
  int number;
};

TEST(InputValues, ShowsWhatTheAnswerHolds) {
  const std::vector<ScreenCase> cases = {
      {"bell shows nothing", AnswerKind::string, harness::typed("a\ab\n"), "P: ab", "ab", 0},
      {"quoted", AnswerKind::string, harness::typed("\"x,y\"\n"), "P: \"x,y\"", "x,y", 0},
      {"refused comma", AnswerKind::string, harness::typed("x,y\n"), "P: xy", "xy", 0},
      {"backspace", AnswerKind::string, keys_of("abc", {kBackspace, 'd', kEnter}), "P: abd", "abd", 0},
      {"escape", AnswerKind::string, {kEsc, kEnter}, "P: \x1b", "\x1b", 0},
      {"&O400", AnswerKind::unsigned8, harness::typed("&O400\n"), "P: &O40", "", 32},
      {"2,5,6", AnswerKind::unsigned8, harness::typed("256\n"), "P: 25", "", 25},
      {"enter alone", AnswerKind::unsigned8, {kEnter}, "P: ", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": keys " + describe(c.keys));
    Answered out;
    const auto run = ask(c.kind, c.keys, out, "P: ");
    EXPECT_EQ(harness::row(run.screen, 1), padded(c.row1));
    // No key left over and no stop seen together show that the final Enter ended the input, and
    // not the script running dry before it.
    EXPECT_EQ(run.keys_left, 0);
    EXPECT_FALSE(out.stop_seen);
    if (c.kind == AnswerKind::string) {
      EXPECT_EQ(out.text, c.text);
    } else {
      EXPECT_EQ(out.number, c.number);
    }
  }
}

// A key taken back, or a Backspace, redraws from the copy made when the input
// began: the picture must be the one the shorter answer gives, also when the
// answer runs onto the next row or scrolls the screen. The runs end by a stop
// while waiting, so that Enter's own redraw cannot hide a wrong picture.
struct RedrawCase {
  const char* name;
  AnswerKind kind;
  int lines_before;
  std::vector<int> keys;   // the answer
  std::vector<int> extra;  // then these, which must leave it as it was
};

TEST(InputValues, ARefusedKeyLeavesTheScreenAndAnswerAsBefore) {
  // The prompt is 32 characters long, so 48 more fill its row. 60 characters run 12 onto the next
  // row, and 90 run 42 onto it, which scrolls when the prompt began on row 25. With 48 the cursor
  // is held in column 80: b then wraps and scrolls, and the two Backspaces must bring the prompt
  // row back down.
  const std::vector<RedrawCase> cases = {
      {"comma", AnswerKind::string, 2, keys_of("name"), {','}},
      {"after the closing quote", AnswerKind::string, 2, keys_of("\"name\""), {'x'}},
      {"digit above 255", AnswerKind::unsigned8, 2, keys_of("25"), {'6'}},
      {"tab in a number", AnswerKind::unsigned8, 2, keys_of("1"), {kTab}},
      {"character then backspace", AnswerKind::string, 2, keys_of("name"), {'x', kBackspace}},
      {"over two rows", AnswerKind::string, 0, repeated('a', 60), {','}},
      {"backspace over two rows", AnswerKind::string, 0, repeated('a', 60), {'b', kBackspace}},
      {"scrolled at the bottom", AnswerKind::string, 24, repeated('a', 90), {','}},
      {"backspace scrolled at the bottom", AnswerKind::string, 24, repeated('a', 90), {'b', kBackspace}},
      {"backspace back onto the prompt row", AnswerKind::string, 24, repeated('a', 48),
       {'b', 'c', kBackspace, kBackspace}},
  };
  const std::string prompt = "Nestopia .tp file (example.tp): ";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": keys " + describe(c.keys) + " then " + describe(c.extra));
    // Each run gets its own destination, so the second one cannot pass by finding the first one's
    // answer.
    Answered plain_out, extra_out;
    const auto plain = ask(c.kind, c.keys, plain_out, prompt, c.lines_before);
    auto with_extra_keys = c.keys;
    with_extra_keys.insert(with_extra_keys.end(), c.extra.begin(), c.extra.end());
    const auto extra = ask(c.kind, with_extra_keys, extra_out, prompt, c.lines_before);
    // The pictures are comparable only if both runs were stopped while waiting. ASSERT leaves the
    // test here, since the row checks would say nothing otherwise.
    ASSERT_TRUE(plain_out.stop_seen);
    ASSERT_TRUE(extra_out.stop_seen);
    for (int r = 1; r <= rt::kRows; ++r) {
      EXPECT_EQ(harness::row(extra.screen, r), harness::row(plain.screen, r)) << "row " << r;
    }
    EXPECT_EQ(extra.screen.row, plain.screen.row);
    EXPECT_EQ(extra.screen.col, plain.screen.col);
    // Row and column alone cannot tell a free last column from a filled one, as the column index
    // is 79 in both. Only held shows whether the next character will wrap.
    EXPECT_EQ(extra.screen.held, plain.screen.held);

    // And Enter then stores the shorter answer.
    Answered plain_done, extra_done;
    // Fresh copies, because these runs need an Enter at the end that the runs compared above must
    // not have. The answer is typed again from the start.
    auto plain_keys = c.keys, extra_keys = with_extra_keys;
    plain_keys.push_back(kEnter);
    extra_keys.push_back(kEnter);
    ask(c.kind, plain_keys, plain_done, prompt, c.lines_before);
    ask(c.kind, extra_keys, extra_done, prompt, c.lines_before);
    // Both fields can be compared whatever the kind is: the one not asked for keeps the same
    // starting value in both runs.
    EXPECT_EQ(extra_done.text, plain_done.text);
    EXPECT_EQ(extra_done.number, plain_done.number);
  }
}

TEST(InputValues, TheTranscriptRecordsOnlyTheFinalAnswer) {
  Answered out;
  // The comma is refused and leaves abc, so the Backspace removes the c and not the comma. Neither
  // the c nor the comma may reach the transcript.
  const auto run = ask(AnswerKind::string, keys_of("abc,", {kBackspace, 'd', kEnter}), out, "P: ");
  EXPECT_EQ(out.text, "abd");
  EXPECT_EQ(run.transcript, "P: abd\n");
}

// The transcript keeps what the answer showed, spaces to its last character
// included; a stop (here the keys running out) records the answer as it stood.
TEST(InputValues, TheTranscriptKeepsTheAnswerAsShown) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    // Trailing spaces can be checked here but not on the screen, where they look like the blanks
    // that fill the row. A row without \n at the end is one that was stopped.
    const char* transcript;
  };
  const Case cases[] = {
      {"trailing space", keys_of("t.tp ", {kEnter}), "P: t.tp \n"},
      {"a tab's spaces", keys_of("ab", {kTab, kEnter}), "P: ab      \n"},
      {"only spaces", keys_of("  ", {kEnter}), "P:   \n"},
      {"empty answer", {kEnter}, "P: \n"},
      {"stopped mid-answer", keys_of("t.t"), "P: t.t"},
      {"stopped after a correction", keys_of("abx", {kBackspace}), "P: ab"},
      {"stopped after a space", keys_of("a "), "P: a "},
      {"stopped before a key", {}, "P: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered out;
    const auto run = ask(AnswerKind::string, c.keys, out, "P: ");
    EXPECT_EQ(run.transcript, c.transcript);
  }
}

TEST(InputValues, KeysTypedBeforeTheQuestionBecomeTheAnswers) {
  conv::Conversion c;
  std::string first = "old", second = "old";
  std::uint8_t gain = 77;
  bool waited = false;
  // The script is empty: the keys are pressed inside the run, before the first question is
  // printed.
  const auto run = harness::run(c, {}, [&](conv::Conversion&) {
    // All three answers go into the queue at once. Each input_values call must take the keys up to
    // and including its own Enter and leave the rest, or the next question would get the wrong
    // answer.
    for (int key : harness::typed("ab\ncd\n42\n")) rt::keys().press(key);
    rt::print_text("First: ", false);
    rt::input_values(rt::InputTarget::string(first), true);
    rt::print_text("Second: ", false);
    rt::input_values(rt::InputTarget::string(second), true);
    rt::print_text("Gain: ", false);
    rt::input_values(rt::InputTarget::unsigned8(gain), true);
    // With no scripted keys, having to wait for one would end in a stop. No stop after the third
    // answer therefore means that the queued keys were enough for all three.
    waited = rt::keys().stop_requested();
  });
  EXPECT_EQ(first, "ab");
  EXPECT_EQ(second, "cd");
  EXPECT_EQ(gain, 42);
  EXPECT_FALSE(waited);
  EXPECT_EQ(harness::row(run.screen, 1), padded("First: ab"));
  EXPECT_EQ(harness::row(run.screen, 2), padded("Second: cd"));
  EXPECT_EQ(harness::row(run.screen, 3), padded("Gain: 42"));
  // Three answers, each with its line end, put the cursor on the fourth row.
  EXPECT_EQ(run.screen.row, 3);
}

TEST(InputValues, AStopWhileWaitingReturns) {
  Answered out;
  const auto run = ask(AnswerKind::string, keys_of("12"), out, "P: ");
  EXPECT_TRUE(out.returned);
  EXPECT_TRUE(out.stop_seen);
  EXPECT_EQ(run.keys_left, 0);
  // No Enter: no line end.
  EXPECT_EQ(harness::row(run.screen, 1), padded("P: 12"));
  EXPECT_EQ(run.screen.row, 0);
  // Three characters of prompt and two of answer.
  EXPECT_EQ(run.screen.col, 5);
}

TEST(InputValues, TheDestinationIsEmptiedWhenTheInputBegins) {
  Answered text_out, number_out;
  // Without a single key the input stops at once, so the emptied values cannot come from an Enter
  // that stored an empty answer. They must have replaced "old" and 77 at the start.
  ask(AnswerKind::string, {}, text_out);
  ask(AnswerKind::unsigned8, {}, number_out);
  EXPECT_TRUE(text_out.stop_seen);
  EXPECT_EQ(text_out.text, "");
  EXPECT_EQ(number_out.number, 0);
}

TEST(InputValues, ReturnsAtOnceWhileAnErrorIsPending) {
  conv::Conversion c;
  bool returned = false;
  std::string text;
  const auto run = harness::run(c, script(harness::typed("1\n")), [&](conv::Conversion&) {
    // Raising the error does not leave the lambda: the lines after it still run, and input_values
    // finds the error pending.
    rt::raise_error(rt::error::file_not_found);
    rt::input_values(rt::InputTarget::string(text), true);
    returned = !rt::keys().stop_requested();
  });
  EXPECT_TRUE(returned);
  // Both the 1 and the Enter are still there, so the call took no key at all before it returned.
  EXPECT_EQ(run.keys_left, 2);
}

}  // namespace
