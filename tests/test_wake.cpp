// The front end's wake-up: it says once per wake-up that it is awake, and no
// read of the state says it for it.
#include <gtest/gtest.h>

#include "frontends/transcript.h"
#include "runtime/box.h"
#include "runtime/keys.h"
#include "runtime/program.h"
#include "runtime/text_screen.h"

namespace {

TEST(FrontendWake, OnlyTheFrontEndsWordReArmsIt) {
  int wakes = 0;
  rt::screen().reset();
  fe::Transcript transcript;
  rt::screen().set_observer(&transcript);
  rt::set_frontend_wake([&] { ++wakes; });
  rt::frontend_awake();
  rt::screen().print("a", false);
  EXPECT_EQ(wakes, 1);

  // The front end reads everything while that wake-up is on its way; the
  // next change is covered by it and wakes nothing more.
  (void)rt::screen().view();
  (void)rt::screen().changes();
  (void)transcript.take();
  (void)rt::boxes().pending();
  (void)rt::program_done();
  (void)rt::keys().wants_key();
  rt::screen().print("b", false);
  EXPECT_EQ(wakes, 1) << "a read of the state re-armed the wake-up";

  // Once it has said it is awake, a change after its reads wakes it again.
  rt::frontend_awake();
  EXPECT_EQ(rt::screen().view().at(0, 1), 'b');
  rt::screen().print("c", false);
  EXPECT_EQ(wakes, 2);
  rt::set_frontend_wake({});
  rt::screen().reset();
}

}  // namespace
