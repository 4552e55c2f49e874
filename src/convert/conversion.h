// The conversion: one routine, run_conversion, and its sections in the order
// they run, over one Conversion state.
#pragma once
#include <cstdint>
#include <memory>

#include "runtime/files.h"
#include "runtime/text_screen.h"

namespace conv {

using rt::ByteString;
using rt::FileNumber;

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
  struct BlockResult {
    std::int64_t completed;   // Samples read, converted, written and counted
    std::int64_t prefetched;  // Samples read behind those, not yet written
  };
  BlockResult convert_block(std::int64_t samples);
  void convert_one_sample(const std::uint8_t* prefetched);
  void print_dot();

  // The block buffer of the sample loop, page-aligned so that the kernel's
  // copies run at full speed; nothing in it outlives a block.
  struct PageFree {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], PageFree> read_buffer_;
};

}  // namespace conv
