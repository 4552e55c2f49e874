// The wave file's header as the tests expect it, the 44 bytes written out one
// by one with nothing of the program's, so that no test of the header leans on
// the code that writes it.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

namespace oracle {

// The header with these two size fields (the RIFF chunk's and the data's).
inline std::string wave_header(std::uint32_t riff_size, std::uint32_t data_size) {
  std::string h;
  const auto bytes = [&h](std::initializer_list<unsigned> list) {
    for (unsigned b : list) h += static_cast<char>(b);
  };
  const auto size = [&bytes](std::uint32_t v) { bytes({v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24}); };
  bytes({'R', 'I', 'F', 'F'});
  size(riff_size);
  bytes({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  bytes({16, 0, 0, 0});       // the format chunk's size
  bytes({1, 0});              // PCM
  bytes({1, 0});              // one channel
  bytes({0x00, 0x7D, 0, 0});  // 32000 Samples a second
  bytes({0x00, 0x7D, 0, 0});  // 32000 bytes a second
  bytes({1, 0});              // one byte a Sample
  bytes({8, 0});              // eight bits a Sample
  bytes({'d', 'a', 't', 'a'});
  size(data_size);
  return h;
}

// The header of a wave file of `samples` Samples; the RIFF size wraps as the
// 32-bit field does.
inline std::string wave_header(std::uint32_t samples) {
  return wave_header(static_cast<std::uint32_t>(samples + 36u), samples);
}

}  // namespace oracle
