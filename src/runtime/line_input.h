// The line input: a prompt already printed, then an answer typed key by key,
// echoed, checked after every key and taken back when it would no longer be
// valid. The rules are plain (check_answer, LineEditor); input_values drives
// them from the key buffer and the screen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/byte_string.h"

namespace rt {

enum class AnswerKind { string, unsigned8 };

inline constexpr std::size_t kAnswerLimit = 255;

struct AnswerCheck {
  bool valid = false;
  std::string stored;      // what a string answer stores (the quotes left out)
  std::uint8_t value = 0;  // what an unsigned 8-bit answer gives
};

// Reads the whole typed answer from its first character. A double quote first
// opens a quoted answer that the next one closes (nothing may follow it); outside
// quotes a comma would begin a second value. An unsigned 8-bit answer is empty,
// decimal (no sign, no leading zero), &H with one or two hexadecimal digits or
// &O with one to three octal digits, and at most 255.
AnswerCheck check_answer(std::string_view typed, AnswerKind kind);

// What one key does to the answer and what the screen must show for it.
struct KeyOutcome {
  enum class Kind {
    ignored,  // nothing changes
    echo,     // print `echo` at the cursor
    redraw,   // put the screen back from the copy and print the typed answer again
    bell,     // code 7: shown as the window's pause, not stored
    enter,    // the answer is complete
  };
  Kind kind = Kind::ignored;
  std::string echo;
  bool refused = false;  // a character was taken back
};

class LineEditor {
 public:
  explicit LineEditor(AnswerKind kind) : kind_(kind) {}
  KeyOutcome press(int code);
  // The answer as typed and shown, quotes included.
  const std::string& typed() const { return typed_; }
  AnswerCheck answer() const { return check_answer(typed_, kind_); }

 private:
  // Appends one character if there is room; false when it was refused.
  bool try_append(char c, bool& appended);

  AnswerKind kind_;
  std::string typed_;
};

struct InputTarget {
  AnswerKind kind;
  ByteString* text = nullptr;
  std::uint8_t* number = nullptr;

  static InputTarget string(ByteString& destination) {
    return {AnswerKind::string, &destination, nullptr};
  }
  static InputTarget unsigned8(std::uint8_t& destination) {
    return {AnswerKind::unsigned8, nullptr, &destination};
  }
};

// Reads one answer into its destination, and prints a line end after Enter when
// `line_end` is set. Returns at once while an error is pending, and as soon as a
// stop is requested while it waits (the caller then ends the program).
void input_values(const InputTarget& target, bool line_end);

}  // namespace rt
