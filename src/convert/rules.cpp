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

namespace {

[[gnu::always_inline]] inline void gain_loop(const std::uint8_t* src, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = gain_rule(src[i]);
}

void gain_pass(const std::uint8_t* src, std::uint8_t* out, std::size_t n) { gain_loop(src, out, n); }

// The same pass built for AVX2, with which it keeps up with memory.
[[gnu::target("avx2")]] void gain_pass_avx2(const std::uint8_t* src, std::uint8_t* out, std::size_t n) {
  gain_loop(src, out, n);
}

}  // namespace

void apply_gain(std::span<const std::uint8_t> in, std::uint8_t* out) {
  // Chosen at each call (once a block): no resolver that runs before the
  // program, which the sanitizers' runtimes do not survive.
  if (__builtin_cpu_supports("avx2")) return gain_pass_avx2(in.data(), out, in.size());
  gain_pass(in.data(), out, in.size());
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
