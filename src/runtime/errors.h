// Run-time errors: their numbers and messages, the pending error (the first one
// raised and not yet cleared), the Yes/No report, the out-of-memory box, and the
// slot through which the program thread asks the front end to show a box.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

namespace error {
inline constexpr int bad_file_name_or_number = 52;
inline constexpr int file_not_found = 53;
inline constexpr int bad_file_mode = 54;
inline constexpr int file_already_open = 55;
inline constexpr int bad_file_name = 64;
inline constexpr int device_unavailable = 68;
inline constexpr int permission_denied = 70;
inline constexpr int path_file_access_error = 75;
inline constexpr int path_not_found = 76;
}  // namespace error

std::string_view error_message(int number);

// Raises an error unless one is already pending: a report always shows the first.
void raise_error(int number);
int pending_error();
void clear_error();

// The report's title ("%s%u") and its three lines ("Line: %u (in %s)\n%s%s").
std::string report_title(int number);
std::string report_text(unsigned step, int number);

// Shows the report of the pending error for the statement of `step`. Returns
// after Yes, with the error cleared; No (or a stop meanwhile) ends the program.
void report_runtime_error(unsigned step);

// Memory that could not be obtained: the "Critical Error #" box with OK, then
// the end of the program, without report and key prompt (and without the box
// when there is no memory for it either).
[[noreturn]] void critical_error(int number);

enum class BoxButtons { yes_no, ok };
enum class BoxAnswer { none, yes, no, ok };

struct Box {
  BoxButtons buttons = BoxButtons::ok;
  std::string title;
  std::string text;  // lines separated by '\n'

  // The text's lines: a box shows each on a line of its own.
  std::vector<std::string> lines() const;
};

// One box at a time, asked for by the program thread and shown by the front end.
class BoxSlot {
 public:
  void reset();
  // Waits for the answer; BoxAnswer::none when a stop is requested meanwhile.
  BoxAnswer ask(Box box);
  // The front end's side: the box to show, if any, with a serial number that
  // changes with each new box; and its answer.
  std::optional<Box> pending(std::uint64_t* serial = nullptr) const;
  void answer(BoxAnswer answer);
  // Lets a waiting ask() look at the stop request again.
  void wake();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Box> box_;
  BoxAnswer answer_ = BoxAnswer::none;
  std::uint64_t serial_ = 0;
};

BoxSlot& boxes();

}  // namespace rt
