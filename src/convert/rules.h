// The plain rules of the conversion: the wave file's name, the header's number
// fields, the gain rule and where the progress dots fall.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/byte_string.h"

namespace conv {

using rt::ByteString;

// The tape image's name less its last three characters (bytes), whatever they are.
ByteString leading_part(const ByteString& name);

// A Little-endian field of `width` bytes (2 or 4), least significant byte first.
ByteString little_endian_field(std::uint32_t value, int width);

// Full scale: a byte with its top bit set becomes 255, any other 0.
constexpr std::uint8_t gain_rule(std::uint8_t byte) {
  return static_cast<std::int8_t>(byte) < 0 ? 255 : 0;
}
// The gain rule over a run of bytes into `out`: the bytes themselves (the
// pass then works in place) or as many bytes apart from them.
void apply_gain(std::span<const std::uint8_t> in, std::uint8_t* out);

// A dot is printed in the iteration whose progress count, before the count goes
// up, has reached this.
inline constexpr std::int32_t kDotEvery = 65536;

// How many Samples from now up to and including the one that prints the next dot.
constexpr std::int64_t samples_to_next_dot(std::int32_t progress_count) {
  return std::int64_t{kDotEvery} - progress_count + 1;
}
// Moves the progress count on by `samples` Samples; returns the dots they print.
std::int64_t advance_progress(std::int32_t& progress_count, std::int64_t samples);

}  // namespace conv
