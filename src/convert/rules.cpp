#include "convert/rules.h"

#include <cstring>

namespace conv {

ByteString leading_part(const ByteString& name) {
  return name.size() > 3 ? name.substr(0, name.size() - 3) : ByteString{};
}

ByteString little_endian_field(std::uint32_t value, int width) {
  ByteString bytes;
  for (int k = 0; k < width; ++k) bytes += static_cast<char>((value >> (8 * k)) & 255);
  return bytes;
}

namespace {

constexpr std::size_t kGainStep = 16;  // one SSE2 vector

// The gain rule over kGainStep bytes, all read before any is written, so that
// `out` may be `in` itself. A fixed count over a local array needs neither an
// overlap check nor a remainder loop, so GCC vectorises it at -O2 too.
[[gnu::always_inline]] inline void gain_step(const std::uint8_t* in, std::uint8_t* out) {
  std::uint8_t bytes[kGainStep];
  std::memcpy(bytes, in, kGainStep);
  for (std::uint8_t& byte : bytes) byte = gain_rule(byte);
  std::memcpy(out, bytes, kGainStep);
}

}  // namespace

void apply_gain(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  // Two steps a round: with one, the loop's own instructions, not memory, set the pace.
  for (; i + 2 * kGainStep <= n; i += 2 * kGainStep) {
    gain_step(in.data() + i, out + i);
    gain_step(in.data() + i + kGainStep, out + i + kGainStep);
  }
  for (; i < n; ++i) out[i] = gain_rule(in[i]);
}

std::int64_t advance_progress(std::int32_t& progress_count, std::int64_t samples) {
  const std::int64_t first = samples_to_next_dot(progress_count);
  if (samples < first) {
    progress_count += static_cast<std::int32_t>(samples);
    return 0;
  }
  const std::int64_t after = samples - first;  // Samples after the first dot's
  progress_count = static_cast<std::int32_t>(1 + after % kDotEvery);
  return 1 + after / kDotEvery;
}

}  // namespace conv
