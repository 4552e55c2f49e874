// Run-time errors: their numbers and messages, the pending error (the first one
// raised and not yet cleared), the Yes/No report and the out-of-memory box.
#pragma once
#include <string>
#include <string_view>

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

// The report's title, "Unhandled Error #" and the number, and its three
// lines: "Line: " and the step with " (in main module)", the message, "Continue?".
std::string report_title(int number);
std::string report_text(unsigned step, int number);

// Shows the report of the pending error for the statement of `step`. Returns
// after Yes, with the error cleared; No (or a stop meanwhile) ends the program.
void report_runtime_error(unsigned step);

// Memory that could not be obtained: the "Critical Error #" box with OK, then
// the end of the program, without report and key prompt (and without the box
// when there is no memory for it either).
[[noreturn]] void critical_error(int number);

}  // namespace rt
