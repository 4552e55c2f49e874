#include "convert/conversion.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "convert/rules.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/keys.h"
#include "runtime/line_input.h"
#include "runtime/text_screen.h"

namespace conv {

using namespace rt;

namespace {

// A text printed as one print item under the wrap rule, then a line end.
void message_line(const ByteString& text) {
  wrap_before_print(text);
  print_text(text, false);
  print_text("", true);
}

// Samples a block moves at most: large enough that the system calls cost next
// to nothing against the copying, small enough to keep memory at a few MiB.
constexpr std::int64_t kBlockLimit = std::int64_t{1} << 20;
constexpr std::int64_t kHeaderSize = 44;

std::uint8_t* new_block_buffer(std::size_t bytes) { return new std::uint8_t[bytes]; }

}  // namespace

std::uint8_t* (*obtain_block_buffer)(std::size_t bytes) = new_block_buffer;

void Conversion::run_conversion() {
  // The opening screen.
  set_window_title("morvel.exe");
  step_frame(54);
  clear_screen();
  step_frame(55);
  print_text("", true);
  step_frame(56);
  print_text("", true);
  step_frame(57);

  set_header_values();
  ask_tape_file_name();
  ask_gain_setting();
  open_tape_image();
  riff_size = sample_count + 36;  // wraps with the 32 bits, as the field does
  step_frame(87);
  prepare_wave_file();
  write_wave_header();
  convert_samples();
  finish_run();
}

void Conversion::set_header_values() {
  riff_tag = "RIFF";
  step_frame(60);
  wave_tag = "WAVE";
  step_frame(61);
  fmt_tag = "fmt ";
  step_frame(62);
  fmt_length = 16;  // the fmt chunk's bytes
  step_frame(63);
  format_tag = 1;  // linear PCM
  step_frame(64);
  channel_count = 1;
  step_frame(65);
  sample_rate = 32000;
  step_frame(66);
  byte_rate = 32000;  // one byte a Sample
  step_frame(67);
  block_align = 1;
  step_frame(68);
  bits_per_sample = 8;
  step_frame(69);
  data_tag = "data";
  step_frame(70);
}

void Conversion::ask_tape_file_name() {
  for (;;) {
    step_frame(75);
    print_text("Nestopia .tp file (example.tp): ", false);
    step_frame(76);
    input_values(InputTarget::string(tape_file_name), true);
    if (keys().stop_requested()) end_program_thread();
    step_frame(76);
    if (file_exists(tape_file_name)) return;
    step_frame(77);
    message_line("File doesn't exist!");
    step_frame(77);
    print_text("", true);
    step_frame(77);
  }
}

void Conversion::ask_gain_setting() {
  for (;;) {
    step_frame(78);
    print_text("Gain Setting (0 = +0dB / 1 = +18dB): ", false);
    step_frame(79);
    input_values(InputTarget::unsigned8(gain), true);
    if (keys().stop_requested()) end_program_thread();
    step_frame(79);
    if (gain == 0 || gain == 1) break;
    step_frame(80);
    message_line("Invalid input!");
    step_frame(80);
    print_text("", true);
    step_frame(80);
  }
  print_text("", true);
  step_frame(81);
}

void Conversion::open_tape_image() {
  tape_file = free_file_number();
  step_frame(82);
  open_file(tape_file_name, FileMode::binary, tape_file);
  step_frame(83);
  sample_count = static_cast<std::uint32_t>(file_length(tape_file));  // modulo 2^32
  step_frame(86);
}

void Conversion::prepare_wave_file() {
  if (gain != 0) {
    step_frame(89);
    wave_file_name = leading_part(tape_file_name) + "_18dB.wav";
    step_frame(90);
  } else {
    wave_file_name = leading_part(tape_file_name) + "_0dB.wav";
    step_frame(92);
  }
  wave_file = free_file_number();
  step_frame(94);
  if (file_exists(wave_file_name)) {
    step_frame(95);
    message_line("Deleting existing wave file");
    step_frame(96);
    delete_file(wave_file_name);
    step_frame(97);
  }
  // An older file that could not be removed must not keep its bytes behind
  // ours, and a link that could not be removed leads nowhere.
  open_file(wave_file_name, FileMode::binary, wave_file, OnOpen::truncate, LastLink::refuse);
  step_frame(99);
}

void Conversion::write_wave_header() {
  put_string(wave_file, riff_tag);
  step_frame(102);
  put_header_field(riff_size, 4, 103, 104);
  put_string(wave_file, wave_tag);
  step_frame(105);
  put_string(wave_file, fmt_tag);
  step_frame(106);
  put_header_field(fmt_length, 4, 107, 108);
  put_header_field(format_tag, 2, 109, 110);
  put_header_field(channel_count, 2, 111, 112);
  put_header_field(sample_rate, 4, 113, 114);
  put_header_field(byte_rate, 4, 115, 116);
  put_header_field(block_align, 2, 117, 118);
  put_header_field(bits_per_sample, 2, 119, 120);
  put_string(wave_file, data_tag);
  step_frame(121);
  put_header_field(sample_count, 4, 122, 123);
}

void Conversion::put_header_field(std::uint32_t value, int width, unsigned made, unsigned written) {
  field_bytes = little_endian_field(value, width);
  step_frame(made);
  put_string(wave_file, field_bytes);
  step_frame(written);
}

// Converts the Samples a block at a time between two frames: one read (zeros
// past the end of the file), the gain rule, one write, the count and the dots.
// After a block request that failed or came short, Samples go one at a time,
// each with its own requests, frames and reports, until one whose requests work
// takes the loop back to blocks. What a block read and did not write goes back
// to the tape, and no converted Sample waits across a frame.
void Conversion::convert_samples() {
  wrap_before_print("Creating wave file");
  print_text("Creating wave file", false);
  step_frame(126);

  Block block;
  if (sample_count > 0) {
    try {
      block_buffer_.reset(obtain_block_buffer(kBlockLimit));
      block.raw = block_buffer_.get();
    } catch (const std::bad_alloc&) {
      // The Samples alone need no buffer.
    }
  }
  const std::int64_t limit = sample_count;
  bool alone = block.raw == nullptr;  // the next Sample goes alone
  for (std::int64_t counter = 1;;) {
    sample_index = static_cast<std::uint32_t>(counter);
    if (counter > limit) break;
    step_frame(130);
    if (!alone) {
      // Blocks end where the wave file's offset is a multiple of the block size,
      // so that the writes behind the 44-byte header start on page boundaries.
      const std::int64_t to_boundary = kBlockLimit - (kHeaderSize + counter - 1) % kBlockLimit;
      const std::int64_t n = std::min(limit - counter + 1, to_boundary);
      const std::int64_t done = convert_block(block, n);
      counter += done;
      if (done == n) continue;
      alone = true;
      if (done > 0) continue;
    }
    alone = !convert_one_sample(block) || block.raw == nullptr;
    ++counter;  // step 148: no frame of its own
  }
  step_frame(148);
}

// Converts the next `samples` Samples, which end at or before a block boundary,
// with one read request for what the block does not hold yet and one write
// request; returns the Samples written and counted.
std::int64_t Conversion::convert_block(Block& block, std::int64_t samples) {
  if (block.next == block.end) block.next = block.end = block.read_end = 0;
  const std::int64_t last = block.next + samples;
  if (block.end < last) {
    const std::int64_t got =
        read_block(tape_file, {block.raw + block.end, static_cast<std::size_t>(last - block.end)});
    if (got > 0) block.end += got;
    block.read_end = block.end;
    if (got >= 0 && block.end < last && at_end_of_file(tape_file)) {
      std::memset(block.raw + block.end, 0, static_cast<std::size_t>(last - block.end));
      block.end = last;
    }
  }
  const auto ready = static_cast<std::size_t>(block.end - block.next);
  if (ready == 0) return 0;
  std::uint8_t* const source = block.raw + block.next;
  // In place: a second buffer would double the memory the pass goes through.
  // Bytes turned twice (a Sample taken alone from the block after a failed
  // write) stay as they are.
  if (gain != 0) apply_gain({source, ready}, source);
  const std::int64_t put = std::max<std::int64_t>(0, write_block(wave_file, {source, ready}));
  if (put > 0) {
    sample = static_cast<std::int8_t>(source[put - 1]);
    block.next += put;
  }
  // The bytes read and not written go back to the tape at once, so that the
  // Samples after them, and a report among them, read the tape as it is then.
  // Only a tape that cannot move back keeps them here for those Samples.
  const std::int64_t unwritten = std::max<std::int64_t>(0, block.read_end - block.next);
  if (block.next < block.end && unread(tape_file, static_cast<std::uint64_t>(unwritten))) {
    block.next = block.end = block.read_end = 0;
  }
  // The block is one statement: all of its dots go out before a frame can
  // stop the run, so the screen never shows fewer dots than were written.
  if (std::int64_t dots = advance_progress(progress_count, put)) {
    for (; dots > 0; --dots) print_dot();
    step_frame(142);
  }
  return put;
}

// One Sample, statement by statement with the frames 131 to 144, its byte read
// with an earlier block or by a request of its own; true when neither its read
// nor its write failed.
bool Conversion::convert_one_sample(Block& block) {
  bool failed = false;
  if (block.next < block.end) {
    sample = static_cast<std::int8_t>(block.raw[block.next++]);
  } else {
    std::uint8_t byte = static_cast<std::uint8_t>(sample);  // kept if the read fails
    get_bytes(tape_file, {&byte, 1});
    failed = pending_error() != 0;
    sample = static_cast<std::int8_t>(byte);
  }
  step_frame(131);
  if (gain != 0) {
    step_frame(132);
    const std::uint8_t full = gain_rule(static_cast<std::uint8_t>(sample));
    if (full != 0) step_frame(133);  // the test held: the Sample is below 0
    sample = static_cast<std::int8_t>(full);
    step_frame(full != 0 ? 134 : 136);
  }
  const auto byte = static_cast<std::uint8_t>(sample);
  put_bytes(wave_file, {&byte, 1});
  failed = failed || pending_error() != 0;
  step_frame(139);
  if (advance_progress(progress_count, 1) != 0) {  // the count came round: this Sample's dot
    step_frame(140);
    step_frame(141);
    print_dot();
    step_frame(142);
  }
  step_frame(144);
  return !failed;
}

void Conversion::print_dot() {
  wrap_before_print(".");
  print_text(".", false);
}

void Conversion::finish_run() {
  print_text("", true);  // ends the progress line
  step_frame(149);
  print_text("", true);
  step_frame(150);
  print_text("", true);
  step_frame(151);
  message_line("File created successfully!");
  step_frame(152);
  close_file(tape_file);
  step_frame(153);
  close_file(wave_file);
  step_frame(154);
  end_program();
}

}  // namespace conv
