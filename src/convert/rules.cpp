#include "convert/rules.h"

namespace conv {

ByteString leading_part(const ByteString& name) {
  return name.size() > 3 ? name.substr(0, name.size() - 3) : ByteString{};
}

ByteString little_endian_field(std::uint32_t value, int width) {
  ByteString bytes;
  for (int k = 0; k < width; ++k) bytes += static_cast<char>((value >> (8 * k)) & 255);
  return bytes;
}

// Built for AVX2 too where the processor has it: the pass then keeps up with memory.
__attribute__((target_clones("avx2", "default")))
void apply_gain(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const std::size_t n = in.size();
  const std::uint8_t* src = in.data();
  for (std::size_t i = 0; i < n; ++i) out[i] = gain_rule(src[i]);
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
