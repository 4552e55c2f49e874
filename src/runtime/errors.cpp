/*
 * Keeps at most one pending error number and turns it into a box asking whether to go on.
 * raise_error() records the number; report_runtime_error() words it and waits in the box slot,
 * where Yes clears it and any other outcome ends the program thread. critical_error() leaves the
 * pending number alone and has no way back to its caller.
 */
#include "runtime/errors.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "runtime/box.h"
#include "runtime/frame.h"
#include "runtime/keys.h"

namespace rt {
namespace {
// Zero means that no error is pending.
std::atomic<int> pending{0};
}

std::string_view error_message(int number) {
  switch (number) {
    case error::bad_file_name_or_number: return "Bad file name or number";
    case error::file_not_found: return "File not found";
    case error::bad_file_mode: return "Bad file mode";
    case error::file_already_open: return "File already open";
    case error::bad_file_name: return "Bad file name";
    case error::device_unavailable: return "Device unavailable";
    case error::permission_denied: return "Permission denied";
    case error::path_file_access_error: return "Path/File access error";
    case error::path_not_found: return "Path not found";
  }
  return "Unprintable error";
}

void raise_error(int number) {
  int none = 0;
  // Swaps only from zero: with 53 pending, raising 75 leaves 53 in place and does not raise the
  // event flag again.
  if (pending.compare_exchange_strong(none, number)) {
    raise_event_flag();
  }
}

int pending_error() { return pending.load(std::memory_order_acquire); }

void clear_error() { pending.store(0, std::memory_order_release); }

std::string report_title(int number) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%u", "Unhandled Error #", static_cast<unsigned>(number));
  return buffer;
}

std::string report_text(unsigned step, int number) {
  const std::string message(error_message(number));
  const auto format = [&](char* out, std::size_t room) {
    return std::snprintf(out, room, "Line: %u (in %s)\n%s%s", step, "main module", message.c_str(),
                         "\nContinue?");
  };
  // The first pass only measures. The second is given size() + 1 because its terminator lands on
  // the string's own; with less room the last character would be lost.
  std::string text(static_cast<std::size_t>(format(nullptr, 0)), '\0');
  format(text.data(), text.size() + 1);
  return text;
}

void report_runtime_error(unsigned step) {
  Box box;
  try {
    box = Box{BoxButtons::yes_no, report_title(pending_error()), report_text(step, pending_error())};
  } catch (const std::bad_alloc&) {
    // Without memory for its words the report cannot be shown at all: the
    // run ends at once, and the front end goes as at every other end.
    end_program_thread();
  }
  if (boxes().ask(std::move(box)) == BoxAnswer::yes) {
    clear_error();
    return;
  }
  end_program_thread();
}

void critical_error(int number) {
  try {
    // The answer is ignored, since the run ends whether OK or a stop released the wait.
    boxes().ask(Box{BoxButtons::ok, "Critical Error #" + std::to_string(number), "Out of memory"});
  } catch (const std::bad_alloc&) {
    // Not even the box could be made: the run ends without it.
  }
  end_program_thread();
}

}  // namespace rt
