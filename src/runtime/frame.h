// The step frame that closes every statement of the conversion, and the ends of
// the program.
#pragma once
#include "runtime/keys.h"

namespace rt {

// Serves what set the event flag, under the step number of the statement that
// has just ended: a stop request ends the program (before anything else), a
// suspension holds the run until it is lifted, a pending error is reported.
void line_event_service(unsigned step);

// The frame itself: one load of the event flag when nothing is pending.
inline void step_frame(unsigned step) {
  if (event_flag.load(std::memory_order_acquire)) [[unlikely]] line_event_service(step);
}

// Ends the run: unwinds the program thread to its top, running every
// destructor on the way; never returns.
[[noreturn]] void end_program_thread();

// The end of program: closes every file, shows "Press any key to continue" on
// the bottom row, waits for a key pressed after that (or a stop), and ends.
[[noreturn]] void end_program();

}  // namespace rt
