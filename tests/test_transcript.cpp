// The stream's transcript: what the screen's rules give it, spaces and line
// ends as printed, and an answer only as it ends.
#include <gtest/gtest.h>

#include <string>

#include "frontends/transcript.h"
#include "runtime/text_screen.h"

namespace {

using rt::ScreenState;

// Every character printed stands in the transcript, spaces at the end of a row
// included; the blanks nobody printed (the rest of a row when it ends, is
// cleared or scrolls away) do not.
TEST(Transcript, PrintedSpacesAreKeptThePaddingIsNot) {
  struct Case {
    const char* name;
    void (*act)(ScreenState&, fe::Transcript&);
    const char* expected;
  };
  static const Case cases[] = {
      {"spaces before the line end",
       [](ScreenState& s, fe::Transcript& o) {
         rt::screen_put(s, "a  b   ", &o);
         rt::screen_line_end(s, &o);
       },
       "a  b   \n"},
      {"a row of spaces",
       [](ScreenState& s, fe::Transcript& o) {
         rt::screen_put(s, "    ", &o);
         rt::screen_line_end(s, &o);
         rt::screen_put(s, "c", &o);
         rt::screen_line_end(s, &o);
       },
       "    \nc\n"},
      {"spaces before a wrap",
       [](ScreenState& s, fe::Transcript& o) {
         rt::screen_put(s, "ab  ", &o);
         rt::screen_wrap_before(s, 80, &o);
         rt::screen_put(s, "c", &o);
       },
       "ab  \nc"},
      {"spaces before a clear",
       [](ScreenState& s, fe::Transcript& o) {
         rt::screen_put(s, "ab ", &o);
         rt::screen_clear(s, &o);
         rt::screen_put(s, "c", &o);
       },
       "ab \nc"},
      {"spaces before the bottom row",
       [](ScreenState& s, fe::Transcript& o) {
         rt::screen_put(s, "ab ", &o);
         rt::screen_narrow_to_bottom(s, &o);
       },
       "ab \n"},
      {"a full row of spaces",
       [](ScreenState& s, fe::Transcript& o) {
         rt::screen_put(s, std::string(80, ' '), &o);
         rt::screen_put(s, "x", &o);
       },
       "                                                                                \nx"},
      {"an empty row and a scroll",
       [](ScreenState& s, fe::Transcript& o) {
         s.row = s.view_bottom;
         rt::screen_line_end(s, &o);
         rt::screen_put(s, "x ", &o);
         rt::screen_line_end(s, &o);
       },
       "\nx \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenState s;
    fe::Transcript out;
    c.act(s, out);
    EXPECT_EQ(out.take(), c.expected);
  }
}

TEST(Transcript, AHeldRowGivesOneLineEnd) {
  const std::string full(80, 'x');
  struct Case {
    const char* name;
    void (*after)(ScreenState&, fe::Transcript&);
    const char* expected_tail;
  };
  static const Case cases[] = {
      {"line end", [](ScreenState& s, fe::Transcript& o) { rt::screen_line_end(s, &o); }, ""},
      {"next character", [](ScreenState& s, fe::Transcript& o) { rt::screen_put(s, "y", &o); }, "y"},
      {"wrap then text",
       [](ScreenState& s, fe::Transcript& o) {
         rt::screen_wrap_before(s, 3, &o);
         rt::screen_put(s, "abc", &o);
         rt::screen_line_end(s, &o);
       },
       "abc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenState s;
    fe::Transcript out;
    rt::screen_put(s, full, &out);
    c.after(s, out);
    EXPECT_EQ(out.take(), full + "\n" + c.expected_tail);
  }
}

TEST(Transcript, ScrollingRecordsEachLineOnce) {
  ScreenState s;
  fe::Transcript out;
  for (int i = 0; i < 30; ++i) {
    rt::screen_put(s, std::to_string(i), &out);
    rt::screen_line_end(s, &out);
  }
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(out.take(), expected);
}

// An answer that can still change is not recorded; when it ends, it stands as
// last shown, on the row as the answer found it.
TEST(Transcript, AnAnswerIsRecordedAsItStandsAtItsEnd) {
  ScreenState s;
  fe::Transcript out;
  rt::screen_put(s, "P: ", &out);
  const ScreenState before = s;
  out.answer_begun();
  rt::screen_put(s, "abc", &out);
  rt::screen_line_end(s, &out);
  rt::screen_clear(s, &out);
  EXPECT_EQ(out.take(), "P: ");
  EXPECT_TRUE(out.row_open());
  s = before;
  out.answer_shown_again();
  rt::screen_put(s, "ab", &out);
  out.answer_ended(rt::AnswerEnd::enter);
  rt::screen_line_end(s, &out);
  EXPECT_EQ(out.take(), "ab\n");

  // An answer at the start of a row, shown again as nothing, leaves the row
  // with nothing on it.
  fe::TranscriptState t;
  fe::transcript_answer_begun(t);
  fe::transcript_put(t, 'x');
  EXPECT_FALSE(fe::transcript_row_open(t));
  fe::transcript_answer_shown_again(t);
  fe::transcript_answer_ended(t);
  fe::transcript_break_row(t);
  EXPECT_EQ(fe::transcript_take(t), "");
}

TEST(Transcript, BreakRowEndsOnlyAnOpenRow) {
  fe::TranscriptState t;
  fe::transcript_break_row(t);
  EXPECT_EQ(fe::transcript_take(t), "");
  EXPECT_FALSE(fe::transcript_row_open(t));
  fe::transcript_put(t, 'a');
  EXPECT_TRUE(fe::transcript_row_open(t));
  fe::transcript_break_row(t);
  fe::transcript_break_row(t);
  EXPECT_EQ(fe::transcript_take(t), "a\n");
  EXPECT_FALSE(fe::transcript_row_open(t));
}

TEST(Transcript, TheEndOfProgramPromptStandsOnItsOwnLine) {
  ScreenState s;
  fe::Transcript out;
  rt::screen_put(s, "File created successfully!", &out);
  rt::screen_line_end(s, &out);
  rt::screen_narrow_to_bottom(s, &out);
  rt::screen_line_end(s, &out);
  rt::screen_put(s, "Press any key to continue", &out);
  const std::string text = out.take();
  EXPECT_EQ(text.substr(0, 27), "File created successfully!\n");
  EXPECT_EQ(text.substr(text.size() - 26), "\nPress any key to continue");
}

}  // namespace
