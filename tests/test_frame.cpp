// The step frame that closes every statement (stop, suspension, the report of a
// pending error), the report's words, the out-of-memory box and the end of
// program with its key prompt.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "runtime/box.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/frame.h"
#include "runtime/keys.h"
#include "runtime/line_input.h"
#include "runtime/program.h"

namespace {

using namespace std::chrono_literals;

// Waits for `flag`; false when it did not come within `limit`. Only a guard
// against hanging: no test depends on how long anything takes.
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit = 10s) {
  return wait_until([&] { return flag.load(); }, limit);
}

bool shows_key_prompt(const harness::Run& run) {
  for (int r = 1; r <= rt::kRows; ++r) {
    if (harness::row(run.screen, r).find("Press any key") != std::string::npos) return true;
  }
  return false;
}

harness::Script script(std::vector<int> keys, std::vector<rt::BoxAnswer> answers = {}) {
  harness::Script s;
  s.keys = std::move(keys);
  s.answers = std::move(answers);
  return s;
}

// ---------------------------------------------------------------------------
// The report's words

TEST(Report, TitleAndText) {
  EXPECT_EQ(rt::report_title(52), "Unhandled Error #52");
  EXPECT_EQ(rt::report_text(86, 52), "Line: 86 (in main module)\nBad file name or number\nContinue?");
}

TEST(Report, EveryErrorNumbersMessage) {
  struct Case {
    int number;
    const char* message;
  };
  static const Case cases[] = {
      {52, "Bad file name or number"}, {53, "File not found"}, {54, "Bad file mode"},
      {64, "Bad file name"},           {68, "Device unavailable"}, {70, "Permission denied"},
      {75, "Path/File access error"},  {76, "Path not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(rt::error_message(c.number), c.message);
    EXPECT_EQ(rt::report_title(c.number), "Unhandled Error #" + std::to_string(c.number));
    EXPECT_EQ(rt::report_text(139, c.number),
              std::string("Line: 139 (in main module)\n") + c.message + "\nContinue?");
  }
}

// ---------------------------------------------------------------------------
// The frame and the report

struct Trail {
  std::vector<std::string> ran;  // statements that ran, in order
  int pending_after = -1;
};

TEST(StepFrame, NothingPendingLetsTheNextStatementRun) {
  conv::Conversion c;
  Trail t;
  const auto run = harness::run(c, {}, [&](conv::Conversion&) {
    rt::step_frame(54);
    t.ran.push_back("55");
    rt::step_frame(55);
    t.ran.push_back("56");
  });
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(t.ran, (std::vector<std::string>{"55", "56"}));
}

TEST(StepFrame, APendingErrorIsReportedUnderTheFramesStepAndYesGoesOn) {
  conv::Conversion c;
  Trail t;
  const auto run = harness::run(c, script({}, {rt::BoxAnswer::yes}), [&](conv::Conversion&) {
    rt::raise_error(rt::error::bad_file_name_or_number);
    t.ran.push_back("rest of step 83");
    rt::step_frame(86);
    t.pending_after = rt::pending_error();
    t.ran.push_back("87");
    rt::step_frame(87);  // the same report does not come again
    t.ran.push_back("89");
  });
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].buttons, rt::BoxButtons::yes_no);
  EXPECT_EQ(run.boxes[0].title, "Unhandled Error #52");
  EXPECT_EQ(run.boxes[0].text, "Line: 86 (in main module)\nBad file name or number\nContinue?");
  EXPECT_EQ(t.pending_after, 0);
  EXPECT_EQ(t.ran, (std::vector<std::string>{"rest of step 83", "87", "89"}));
}

TEST(StepFrame, OnlyTheFirstRaisedErrorIsPending) {
  conv::Conversion c;
  int pending = 0;
  const auto run = harness::run(c, {}, [&](conv::Conversion&) {
    rt::raise_error(rt::error::path_not_found);
    rt::raise_error(rt::error::permission_denied);
    rt::raise_error(rt::error::file_not_found);
    pending = rt::pending_error();
    rt::step_frame(94);
  });
  EXPECT_EQ(pending, 76);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].title, "Unhandled Error #76");
  EXPECT_EQ(run.boxes[0].text, "Line: 94 (in main module)\nPath not found\nContinue?");
}

TEST(StepFrame, AnErrorRaisedAfterYesIsReportedAgain) {
  conv::Conversion c;
  const auto run = harness::run(c, script({}, {rt::BoxAnswer::yes, rt::BoxAnswer::yes}), [&](conv::Conversion&) {
    rt::raise_error(rt::error::path_file_access_error);
    rt::step_frame(131);
    rt::raise_error(rt::error::permission_denied);
    rt::step_frame(139);
  });
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_EQ(run.boxes[0].title, "Unhandled Error #75");
  EXPECT_EQ(run.boxes[1].title, "Unhandled Error #70");
  EXPECT_EQ(run.boxes[1].text, "Line: 139 (in main module)\nPermission denied\nContinue?");
}

TEST(StepFrame, NoEndsTheProgramWithoutTheKeyPrompt) {
  conv::Conversion c;
  Trail t;
  const auto run = harness::run(c, script({'x'}, {rt::BoxAnswer::no}), [&](conv::Conversion&) {
    rt::raise_error(rt::error::bad_file_mode);
    rt::step_frame(86);
    t.ran.push_back("87");
    rt::end_program();
  });
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].title, "Unhandled Error #54");
  EXPECT_TRUE(t.ran.empty());
  EXPECT_FALSE(shows_key_prompt(run));
  EXPECT_EQ(run.keys_left, 1);
}

TEST(StepFrame, AStopBeatsAPendingError) {
  conv::Conversion c;
  Trail t;
  const auto run = harness::run(c, {}, [&](conv::Conversion&) {
    rt::raise_error(rt::error::file_not_found);
    rt::keys().request_stop();
    rt::step_frame(83);
    t.ran.push_back("86");
    rt::step_frame(86);
  });
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_TRUE(t.ran.empty());
}

TEST(StepFrame, AStopEndsTheRunAtTheNextFrame) {
  conv::Conversion c;
  Trail t;
  const auto run = harness::run(c, {}, [&](conv::Conversion&) {
    rt::keys().request_stop();
    t.ran.push_back("the statement under way ends");
    rt::step_frame(131);
    t.ran.push_back("132");
  });
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(t.ran, (std::vector<std::string>{"the statement under way ends"}));
  EXPECT_FALSE(shows_key_prompt(run));
}

// A stop requested while the frame serves an earlier event (here a flag left set)
// must end that frame or leave the flag set for the next one; a frame that
// clears the flag after its test has read the stop can lose it for good. A
// helper thread requests the stop at a moment that sweeps across the frame.
TEST(StepFrame, AStopDuringTheServiceIsNeverLost) {
  rt::keys().reset();
  constexpr int kRounds = 1000000;
  std::atomic<int> round{0};
  std::atomic<int> stopped{0};
  std::thread helper([&] {
    for (int i = 1; i <= kRounds; ++i) {
      while (round.load(std::memory_order_acquire) != i) {
      }
      // Reading the flag keeps its cache line away from the frame's thread, so
      // that its clearing store waits while the test after it goes ahead.
      for (int spin = i % 32; spin > 0; --spin) (void)rt::event_flag.load(std::memory_order_relaxed);
      rt::keys().request_stop();
      stopped.store(i, std::memory_order_release);
    }
  });
  int lost = 0;
  for (int i = 1; i <= kRounds; ++i) {
    rt::keys().reset();
    rt::event_flag.store(true);
    round.store(i, std::memory_order_release);
    bool ended = false;
    try {
      rt::line_event_service(1);
    } catch (const rt::ProgramEnd&) {
      ended = true;
    }
    while (stopped.load(std::memory_order_acquire) != i) {
    }
    if (!ended && !rt::event_flag.load()) ++lost;
  }
  helper.join();
  rt::keys().reset();
  EXPECT_EQ(lost, 0) << "stops lost in " << kRounds << " rounds";
}

// The Pause key: the body presses it itself and then enters the frame; a helper
// thread, standing in for the user, presses a key once the body has entered.
// A frame that did not hold would get past before that key; the helper gives it
// a moment to show that before pressing.
struct Suspension {
  std::atomic<bool> entered{false};
  std::atomic<bool> passed{false};
  std::atomic<bool> passed_before_key{false};
  std::atomic<bool> box_before_key{false};
  std::thread helper;

  void start(void (*act)()) {
    helper = std::thread([this, act] {
      if (!wait_for(entered)) return;
      passed_before_key = wait_for(passed, 200ms);
      box_before_key = rt::boxes().pending().has_value();
      act();
      // A frame that kept holding would hang the test: let it go.
      if (!wait_until([this] { return passed.load() || rt::program_done(); }, 5s)) {
        rt::keys().request_stop();
      }
    });
  }
  void join() {
    if (helper.joinable()) helper.join();
  }
};

TEST(StepFrame, ASuspensionHoldsTheRunUntilAnotherKeyWhichGoesNoFurther) {
  conv::Conversion c;
  Suspension pause;
  std::string answer = "old";
  const auto run = harness::run(c, script(harness::typed("ok\n")), [&](conv::Conversion&) {
    rt::keys().press_pause();
    rt::keys().press_pause();  // a further Pause changes nothing
    pause.start([] { rt::keys().press('Z'); });
    pause.entered = true;
    rt::step_frame(140);
    pause.passed = true;
    // Had the key that lifted the pause reached the buffer, it would lead the answer.
    rt::print_text("P: ", false);
    rt::input_values(rt::InputTarget::string(answer), true);
  });
  pause.join();
  EXPECT_FALSE(pause.passed_before_key);
  EXPECT_TRUE(pause.passed);
  EXPECT_EQ(answer, "ok");
  EXPECT_EQ(run.keys_left, 0);
  EXPECT_TRUE(run.boxes.empty());
}

TEST(StepFrame, APendingErrorIsReportedAfterTheSuspension) {
  conv::Conversion c;
  Suspension pause;
  const auto run = harness::run(c, {}, [&](conv::Conversion&) {
    rt::keys().press_pause();
    rt::raise_error(rt::error::path_file_access_error);
    pause.start([] { rt::keys().press(rt::kNoCharacter); });
    pause.entered = true;
    rt::step_frame(139);
    pause.passed = true;
  });
  pause.join();
  EXPECT_FALSE(pause.passed_before_key);
  EXPECT_FALSE(pause.box_before_key);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text, "Line: 139 (in main module)\nPath/File access error\nContinue?");
  EXPECT_TRUE(pause.passed);
}

TEST(StepFrame, AStopWhileSuspendedEndsTheRun) {
  conv::Conversion c;
  Suspension pause;
  const auto run = harness::run(c, script({'x'}), [&](conv::Conversion&) {
    rt::keys().press_pause();
    rt::raise_error(rt::error::file_not_found);
    pause.start([] { rt::keys().request_stop(); });
    pause.entered = true;
    rt::step_frame(131);
    pause.passed = true;
    rt::end_program();
  });
  pause.join();
  EXPECT_FALSE(pause.passed);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_FALSE(shows_key_prompt(run));
  EXPECT_EQ(run.keys_left, 1);
}

// ---------------------------------------------------------------------------
// Out of memory

TEST(CriticalError, ShowsTheOkBoxAndEndsTheProgram) {
  conv::Conversion c;
  bool after = false;
  const auto run = harness::run(c, script({'x'}), [&](conv::Conversion&) {
    rt::critical_error(16);
    after = true;
  });
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].buttons, rt::BoxButtons::ok);
  EXPECT_EQ(run.boxes[0].title, "Critical Error #16");
  EXPECT_EQ(run.boxes[0].text, "Out of memory");
  EXPECT_FALSE(after);
  EXPECT_FALSE(shows_key_prompt(run));
  EXPECT_EQ(run.keys_left, 1);
}

// Without memory for the box itself, the run ends at once without it: no box,
// no key prompt, and nothing escapes the program thread (which would abort).
TEST(CriticalError, WithoutMemoryForTheBoxTheRunEndsWithoutIt) {
  static const struct {
    const char* what;
    void (*run_out)();
  } cases[] = {
      {"a critical error", [] { rt::critical_error(16); }},
      {"memory that ran out elsewhere", [] { throw std::bad_alloc(); }},
  };
  for (const auto& c : cases) {
    conv::Conversion conversion;
    bool after = false;
    const auto run = harness::run(conversion, script({'x'}), [&](conv::Conversion&) {
      harness::refuse_memory(true);
      c.run_out();
      after = true;
    });
    EXPECT_TRUE(run.boxes.empty()) << c.what;
    EXPECT_FALSE(after) << c.what;
    EXPECT_FALSE(rt::program_fault()) << c.what;
    EXPECT_EQ(run.keys_left, 1) << c.what;
  }
}

// The report without memory for its words ends the run at once with no box,
// and the front end then goes as at every end (it used to end the process on
// the spot, so this test would have ended with it: the death test's own exit
// code tells that the test ran to its end).
TEST(Report, WithoutMemoryForItsWordsTheRunEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        conv::Conversion c;
        bool after = false;
        const auto run = harness::run(c, script({'x'}), [&](conv::Conversion&) {
          rt::raise_error(rt::error::file_not_found);
          harness::refuse_memory(true);
          rt::step_frame(83);
          after = true;
        });
        const bool right = run.boxes.empty() && !after && !shows_key_prompt(run) && run.keys_left == 1;
        std::_Exit(right ? 42 : 1);
      },
      testing::ExitedWithCode(42), "");
}

// ---------------------------------------------------------------------------
// The program thread's top and the immediate exits

TEST(ProgramThread, AnotherExceptionEndsTheRunAsAFault) {
  conv::Conversion c;
  const auto run = harness::run(c, script({'x'}), [&](conv::Conversion&) {
    rt::print_text("before", true);
    throw std::runtime_error("broken");
  });
  const std::exception_ptr fault = rt::program_fault();
  ASSERT_TRUE(fault);
  try {
    std::rethrow_exception(fault);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "broken");
  }
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_FALSE(shows_key_prompt(run));
}

TEST(ProgramThread, TheRunsOwnEndsAreNoFault) {
  conv::Conversion c;
  harness::run(c, script({}), [&](conv::Conversion&) { rt::end_program_thread(); });
  EXPECT_FALSE(rt::program_fault());
}

// std::terminate puts the terminal back first (through the hook, once, also
// after an earlier call), then names the fault and ends with the fault's code.
TEST(ProgramThread, TerminateRestoresOnceThenSaysTheFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rt::set_restore_hook([] { [[maybe_unused]] auto n = ::write(2, "restored\n", 9); });
        rt::install_terminate_handler();
        rt::restore_at_once();
        rt::set_restore_hook([] { [[maybe_unused]] auto n = ::write(2, "restored again\n", 15); });
        try {
          throw std::runtime_error("broken");
        } catch (...) {
          std::terminate();
        }
      },
      testing::ExitedWithCode(rt::kInternalFault), "^restored\nrestored again\nmorvel: internal fault: broken\n$");
}

// A fault of the program thread itself (a trap instruction, SIGILL) reaches
// the handler there: the terminal is put back, then the signal ends the
// process as its default action does.
TEST(ProgramThread, AFaultRestoresThenEndsByItsSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rt::set_restore_hook([] { [[maybe_unused]] auto n = ::write(2, "restored\n", 9); });
        rt::install_ending_signal_handlers();
        rt::start_program([] { __builtin_trap(); });
        rt::finish_program();
        std::_Exit(1);
      },
      testing::KilledBySignal(SIGILL), "^restored\n$");
}

// ---------------------------------------------------------------------------
// The end of program

// Notes, for every close, whether the program thread made it before its key
// prompt stood on the screen.
class CloseWatch : public harness::FaultyOs {
 public:
  int close(int fd) override {
    const bool prompt = harness::row(rt::screen().view(), 25).find("Press any key") != std::string::npos;
    closes.push_back({!rt::program_done(), prompt});
    return FaultyOs::close(fd);
  }
  struct Close {
    bool by_program;
    bool after_prompt;
  };
  std::vector<Close> closes;
};

TEST(EndProgram, ClosesEveryFileThenShowsThePromptOnTheBottomRow) {
  harness::TempDir dir;
  CloseWatch os;
  conv::Conversion c;
  const auto run = harness::run(c, script({'x'}), [&](conv::Conversion&) {
    rt::print_text("Creating wave file", true);
    rt::print_text("", true);
    rt::print_text("File created successfully!", true);
    rt::open_file("a.tp", rt::FileMode::binary, rt::free_file_number());
    rt::open_file("a_0dB.wav", rt::FileMode::binary, rt::free_file_number());
    rt::end_program();
  });
  ASSERT_EQ(os.closes.size(), 2u);
  for (const auto& close : os.closes) {
    EXPECT_TRUE(close.by_program);
    EXPECT_FALSE(close.after_prompt);
  }
  EXPECT_EQ(harness::row(run.screen, 1).substr(0, 18), "Creating wave file");
  EXPECT_EQ(harness::row(run.screen, 3).substr(0, 26), "File created successfully!");
  for (int r = 4; r <= 24; ++r) EXPECT_EQ(harness::row(run.screen, r), std::string(80, ' ')) << "row " << r;
  EXPECT_EQ(harness::row(run.screen, 25), "Press any key to continue" + std::string(55, ' '));
  EXPECT_EQ(run.screen.row, 24);
  EXPECT_EQ(run.screen.col, 25);
  EXPECT_EQ(run.keys_left, 0);
  EXPECT_TRUE(run.boxes.empty());
}

// Keys already in the buffer when the end of program begins must not end its
// wait: the scripted user is asked for a key only when the program waits for
// one with an empty buffer, so the first scripted key is taken only if the
// buffered ones were thrown away.
TEST(EndProgram, KeysTypedBeforeThePromptDoNotEndTheWait) {
  conv::Conversion c;
  const auto run = harness::run(c, script({'x', 'y'}), [&](conv::Conversion&) {
    rt::keys().press('a');
    rt::keys().press(13);
    rt::keys().press(rt::kNoCharacter);
    rt::end_program();
  });
  EXPECT_EQ(run.keys_left, 1);  // 'x' ended the wait, 'y' was never needed
  EXPECT_EQ(harness::row(run.screen, 25).substr(0, 25), "Press any key to continue");
}

// The flush asks the front end for the keys still on their way and waits for
// its answer: the ones it presses before answering are thrown away, the ones
// after are kept.
TEST(EndProgram, TheFlushTakesTheFrontEndsKeysIn) {
  rt::keys().reset();
  std::atomic<bool> flushed{false};
  int got = 0;
  std::thread program([&] {
    rt::keys().flush();
    flushed = true;
    got = rt::keys().wait_key().value_or(-1);
  });
  ASSERT_TRUE(wait_until([] { return rt::keys().drain_request() != 0; }, 10s));
  const std::uint64_t serial = rt::keys().drain_request();
  rt::keys().press('a');
  EXPECT_FALSE(flushed.load());
  rt::keys().drained(serial);
  rt::keys().press('b');
  program.join();
  EXPECT_EQ(got, 'b');
  EXPECT_EQ(rt::keys().drain_request(), 0u);
}

TEST(EndProgram, AStopEndsTheFlushsWait) {
  rt::keys().reset();
  std::atomic<bool> flushed{false};
  std::thread program([&] {
    rt::keys().flush();
    flushed = true;
  });
  ASSERT_TRUE(wait_until([] { return rt::keys().drain_request() != 0; }, 10s));
  rt::keys().request_stop();
  program.join();
  EXPECT_TRUE(flushed.load());
  rt::keys().reset();
}

TEST(EndProgram, AStopEndsTheWait) {
  conv::Conversion c;
  bool after = false;
  const auto run = harness::run(c, {}, [&](conv::Conversion&) {
    rt::keys().press('a');
    rt::end_program();
    after = true;
  });
  EXPECT_FALSE(after);
  EXPECT_EQ(harness::row(run.screen, 25).substr(0, 25), "Press any key to continue");
}

TEST(EndProgram, AfterPauseTheFirstKeyOnlyLiftsIt) {
  conv::Conversion c;
  const auto run = harness::run(c, script({'a', 'b', 'c'}), [&](conv::Conversion&) {
    rt::keys().press_pause();
    rt::end_program();
  });
  EXPECT_EQ(run.keys_left, 1);  // 'a' lifted the pause, 'b' ended the wait
}

}  // namespace
