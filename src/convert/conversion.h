// The conversion: one routine, run_conversion, and its sections in the order
// they run, over one Conversion state.
#pragma once
#include <cstdint>
#include <memory>

#include "runtime/byte_string.h"
#include "runtime/files.h"

namespace conv {

using rt::ByteString;
using rt::FileNumber;

// Where the sample loop gets its block buffer: `bytes` bytes from new[], or
// std::bad_alloc. Tests put in one that fails.
extern std::uint8_t* (*obtain_block_buffer)(std::size_t bytes);

class Conversion {
 public:
  // Runs every section once, from the opening screen to the end of program.
  [[noreturn]] void run_conversion();

  // The sections, in order.
  void ask_tape_file_name();
  void ask_gain_setting();
  void open_tape_image();
  void prepare_wave_file();
  void write_wave_header();
  void convert_samples();
  [[noreturn]] void finish_run();

  // The Conversion state: every Byte string empty and every number 0 at first.
  ByteString riff_tag;
  std::uint32_t riff_size = 0;
  ByteString wave_tag;
  ByteString fmt_tag;
  std::uint16_t format_tag = 0;
  std::uint16_t channel_count = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  ByteString data_tag;
  std::uint32_t sample_count = 0;
  ByteString tape_file_name;
  ByteString wave_file_name;
  FileNumber tape_file = 0;
  FileNumber wave_file = 0;
  ByteString field_bytes;
  std::uint32_t sample_index = 0;
  std::int8_t sample = 0;
  std::int32_t progress_count = 0;
  std::uint8_t gain = 0;
  std::uint32_t fmt_length = 0;

 private:
  void set_header_values();
  // One number field of the header: made into field_bytes under the step
  // `made`, then written under the step `written`.
  void put_header_field(std::uint32_t value, int width, unsigned made, unsigned written);
  // The sample loop's block: raw[next, end) are the tape's next bytes, read and not yet written.
  struct Block {
    std::uint8_t* raw = nullptr;  // the bytes as read, at gain 1 turned in place; null: no buffer, every Sample goes alone
    std::int64_t next = 0;
    std::int64_t end = 0;
    std::int64_t read_end = 0;  // raw[read_end, end) are the zeros given for the end of the file
  };
  std::int64_t convert_block(Block& block, std::int64_t samples);
  bool convert_one_sample(Block& block);
  void print_dot();

  // The block buffer of the sample loop.
  std::unique_ptr<std::uint8_t[]> block_buffer_;
};

}  // namespace conv
