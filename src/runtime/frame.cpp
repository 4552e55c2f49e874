#include "runtime/frame.h"

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/program.h"
#include "runtime/text_screen.h"

namespace rt {

void line_event_service(unsigned step) {
  // An exchange reads the latest flag: a request set before it is seen below, one set after it stays set.
  event_flag.exchange(false, std::memory_order_acq_rel);
  for (;;) {
    if (keys().stop_requested()) end_program_thread();
    if (!keys().suspended()) break;
    keys().wait_while_suspended();
  }
  if (pending_error()) report_runtime_error(step);
}

void end_program_thread() { throw ProgramEnd{}; }

void end_program() {
  close_all_files();
  screen().narrow_view_to_bottom();
  print_text("", true);
  print_text("Press any key to continue", false);
  // Keys pressed before the prompt stood on screen must not end the wait.
  keys().flush();
  keys().wait_key();
  end_program_thread();
}

}  // namespace rt
