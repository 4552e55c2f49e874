// A whole conversion through the harness: the road every other test leaves.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(WholeRun, ConvertsAndEndsAtTheKeyPrompt) {
  harness::TempDir dir;
  dir.write("game.tp", std::string("\x00\x7f\x80\xff", 4));
  conv::Conversion c;
  auto keys = harness::typed("game.tp\n1\n");
  keys.push_back('x');  // the key at the prompt
  harness::Script script;
  script.keys = keys;
  const auto run = harness::run(c, script);
  EXPECT_EQ(run.keys_left, 0);
  EXPECT_TRUE(run.boxes.empty());
  const std::string wave = dir.read("game_18dB.wav");
  ASSERT_EQ(wave.size(), 48u);
  EXPECT_EQ(wave.substr(44), std::string("\x00\x00\xff\xff", 4));
  EXPECT_EQ(harness::row(run.screen, 25).substr(0, 25), "Press any key to continue");
}

}  // namespace
