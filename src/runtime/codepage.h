// Code page 437, the character set of the whole system: one byte one character.
// Keys are turned into its codes, the screen shows its glyphs, and names meet the
// file system as UTF-8 only at the OS boundary.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rt {

// The glyph a code shows on screen (code 0 shows blank).
char32_t cp437_glyph(std::uint8_t code);

// The code a typed character gives, or nothing when code page 437 has no such
// character. ASCII (control characters included) keeps its own codes.
std::optional<std::uint8_t> cp437_from_unicode(char32_t ch);

void append_utf8(std::string& out, char32_t ch);

// The UTF-8 text of what the screen shows for these bytes.
std::string glyphs_to_utf8(std::string_view bytes);

// The file system's name for a name of the system: a backslash is a folder
// separator like the slash, ASCII stays as it is and the upper half becomes
// the UTF-8 of its glyph. Nothing when the name cannot be a path (a NUL byte).
std::optional<std::string> name_to_path(std::string_view name);

// Incremental UTF-8 decoder for a byte stream. Each complete character comes out
// once. A byte that can start no character, and a whole sequence that is no
// character (an overlong form, a surrogate, beyond U+10FFFF), come out as U+FFFD.
// A sequence cut short by a byte that does not continue it comes out as
// nothing: its bytes are dropped and that byte is read afresh.
class Utf8Decoder {
 public:
  // Feeds one byte; returns a character when one is complete.
  std::optional<char32_t> feed(std::uint8_t byte);
  // True while a character has begun and waits for its next byte.
  bool pending() const { return needed_ > 0; }
  // Ends a character begun and not finished: U+FFFD for it, or nothing when
  // none has begun. For a reader that keeps one character for every bad byte.
  std::optional<char32_t> cut_short();
  // The same, but only when `byte` cannot go on with the character begun
  // (feed(byte) would drop that character without a trace).
  std::optional<char32_t> cut_short_by(std::uint8_t byte);

 private:
  char32_t partial_ = 0;
  int needed_ = 0;
  char32_t min_ = 0;
};

}  // namespace rt
