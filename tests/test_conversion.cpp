// The files of the conversion, the WAV header, the sample loop and the end of
// the run, through whole runs with a scripted user and through single sections.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/conversion.h"
#include "convert/rules.h"
#include "harness.h"
#include "runtime/box.h"
#include "wave_header.h"

namespace {

using harness::FaultyOs;
using Call = FaultyOs::Call;
using oracle::wave_header;
using rt::BoxAnswer;

std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Each report as "step:number", in the order shown.
std::vector<std::string> reports(const harness::Run& run) {
  std::vector<std::string> out;
  for (const rt::Box& box : run.boxes) {
    // For the title "Unhandled Error #52" this keeps "52". Without a '#', find() gives npos,
    // adding 1 wraps it to 0, and the whole title is kept, so an unexpected box still shows up in
    // a comparison.
    const std::string number = box.title.substr(box.title.find('#') + 1);
    unsigned step = 0;
    std::sscanf(box.text.c_str(), "Line: %u", &step);
    out.push_back(std::to_string(step) + ":" + number);
  }
  return out;
}

std::vector<std::string> repeated(const std::string& report, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), report);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One step for each of the thirteen header writes, in file order: when the wave file cannot be
// written, each of them makes its own report. The write faults below count on the same thirteen,
// so call 14 is the first write of samples.
const std::vector<std::string> kHeaderWriteSteps = {"102", "104", "105", "106", "108", "110", "112",
                                                    "114", "116", "118", "120", "121", "123"};

std::vector<std::string> header_reports(int number) {
  std::vector<std::string> out;
  for (const auto& step : kHeaderWriteSteps) out.push_back(step + ":" + std::to_string(number));
  return out;
}

// A whole run: the tape's name and the gain typed, a key at the prompt.
harness::Run whole_run(conv::Conversion& c, const std::string& tape, const std::string& gain,
                       std::vector<BoxAnswer> answers = {}) {
  // The last key answers the closing prompt. A run that ends before the prompt leaves it unread,
  // which shows as keys_left == 1.
  auto keys = harness::typed(tape + "\n" + gain + "\n");
  keys.push_back('x');
  return harness::run(c, {keys, std::move(answers)});
}

bool has_key_prompt(const harness::Run& run) {
  return harness::row(run.screen, 25).rfind("Press any key to continue", 0) == 0;
}

// The 1-based screen row that starts with `text`, or 0.
int row_starting(const harness::Run& run, const std::string& text) {
  for (int r = 1; r <= rt::kRows; ++r) {
    if (harness::row(run.screen, r).rfind(text, 0) == 0) return r;
  }
  return 0;
}

// The text must fit the row: beyond 80 characters the unsigned subtraction wraps and the string
// constructor throws.
std::string pad(const std::string& text) { return text + std::string(rt::kColumns - text.size(), ' '); }

// A sparse tape image of `length` bytes that begins with `start`.
void sparse_tape(const harness::TempDir& dir, const std::string& name, std::uint64_t length,
                 const std::string& start = "") {
  // ftruncate lengthens the file without writing the gap, so even a tape of over 4 GiB takes next
  // to no disk space, and the part after `start` reads as zeros. The function returns void because
  // the ASSERT macros need that; a failure here leaves this helper only, not the test that called
  // it.
  const int fd = ::open((dir.path() + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  ::close(fd);
}

std::string pattern_tape(std::size_t n) {
  std::string tape(n, '\0');
  std::uint32_t x = 12345;
  for (auto& ch : tape) {
    // The arithmetic wraps modulo 2^32 by the rules for unsigned types, so a given length always
    // gives the same bytes. They vary from place to place, so a lost, doubled or shifted sample
    // shows up in a comparison, which a constant fill would not reveal.
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 23);
  }
  return tape;
}

std::string gained(const std::string& tape) {
  std::string out;
  for (unsigned char b : tape) out += static_cast<char>(b >= 128 ? 255 : 0);
  return out;
}

// ---- The wave file's name -------------------------------------------------

TEST(WaveName, DerivedFromTheTapeNameAndGain) {
  struct Case {
    std::string tape;
    int gain;
    std::string wave;
  };
  // The stem is the tape name less its last three characters, whatever they are: "example.tp"
  // gives "example", "game.TAP" keeps its dot and "tape" leaves "t". Names of three characters or
  // fewer leave nothing. The cut ignores folders, so "tapes/ab" becomes "tapes" and the wave file
  // lands in the working folder, not inside tapes/.
  const Case cases[] = {
      {"example.tp", 0, "example_0dB.wav"}, {"example.tp", 1, "example_18dB.wav"},
      {"game.TAP", 0, "game._0dB.wav"},     {"tape", 1, "t_18dB.wav"},
      {"abc", 0, "_0dB.wav"},               {"ab", 1, "_18dB.wav"},
      {"tapes/ab", 0, "tapes_0dB.wav"},     {"my tape.tp", 0, "my tape_0dB.wav"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tape + " gain " + std::to_string(k.gain));
    harness::TempDir dir;
    ASSERT_EQ(mkdir((dir.path() + "/tapes").c_str(), 0777), 0);
    conv::Conversion c;
    c.tape_file_name = k.tape;
    c.gain = static_cast<std::uint8_t>(k.gain);
    const auto run = harness::run(c, {}, [](conv::Conversion& c) { c.prepare_wave_file(); });
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(c.wave_file_name, k.wave);
    EXPECT_EQ(c.tape_file_name, k.tape);
    // Only prepare_wave_file() runs here, so no tape holds a file number and the wave file gets
    // the first one. The file exists but is empty because the header is a separate step.
    EXPECT_EQ(c.wave_file, 1);
    EXPECT_TRUE(dir.exists(k.wave));
    EXPECT_EQ(dir.read(k.wave), "");
    EXPECT_FALSE(dir.exists("tapes/" + k.wave));
    EXPECT_FALSE(dir.exists("tapes/_0dB.wav"));
  }
}

// ---- Little-endian fields and the header ----------------------------------

TEST(Header, LittleEndianField) {
  struct Case {
    std::uint32_t value;
    int width;
    std::string bytes;
  };
  // Values such as 0x1234 and 0x12345678 have a different byte in each place, so any wrong order
  // shows; those with the top bit set would show a sign slipping into the conversion.
  const Case cases[] = {
      {0, 2, "00 00"},          {1, 2, "01 00"},          {0x8000, 2, "00 80"},
      {0xFFFF, 2, "FF FF"},     {0x1234, 2, "34 12"},     {0, 4, "00 00 00 00"},
      {16, 4, "10 00 00 00"},   {32000, 4, "00 7D 00 00"}, {0x12345678, 4, "78 56 34 12"},
      {0x80000000u, 4, "00 00 00 80"}, {0xFFFFFFFFu, 4, "FF FF FF FF"}, {0x00FF00FFu, 4, "FF 00 FF 00"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(hex(conv::little_endian_field(k.value, k.width)), k.bytes) << k.value << " in " << k.width;
  }
}

TEST(Header, EmptyTapeGivesExactlyTheHeader) {
  harness::TempDir dir;
  dir.write("t.tp", "");
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(hex(dir.read("t_0dB.wav")),
            "52 49 46 46 24 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
            "00 7D 00 00 00 7D 00 00 01 00 08 00 64 61 74 61 00 00 00 00");
  const int r = row_starting(run, "Creating wave file");
  ASSERT_GT(r, 0);
  EXPECT_EQ(harness::row(run.screen, r), pad("Creating wave file"));
  EXPECT_EQ(harness::row(run.screen, r + 1), pad(""));
  EXPECT_EQ(harness::row(run.screen, r + 2), pad(""));
  // Two empty rows stand between the progress row and the closing message when the dots stay on
  // one row.
  EXPECT_EQ(harness::row(run.screen, r + 3), pad("File created successfully!"));
  EXPECT_TRUE(has_key_prompt(run));
}

// Sparse tapes give the counts; every read fails and the first report is
// answered No, so the wave file keeps the header alone.
TEST(Header, SizeFieldsForLargeCounts) {
  struct Case {
    std::uint64_t count;
    std::uint32_t riff_size, data_size;
  };
  const std::uint64_t g = std::uint64_t{1} << 32;
  const Case cases[] = {
      {1, 0x25, 0x01},
      {65536, 0x10024, 0x10000},
      {std::uint64_t{1} << 31, 0x80000024, 0x80000000},
      {g - 37, 0xFFFFFFFF, 0xFFFFFFDB},
      {g - 36, 0x00000000, 0xFFFFFFDC},
      {g - 1, 0x23, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("sample count " + std::to_string(k.count));
    harness::TempDir dir;
    sparse_tape(dir, "t.tp", k.count);
    FaultyOs os;
    os.fail({Call::read, EIO, "t.tp"});
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", "0", {BoxAnswer::no});
    EXPECT_EQ(reports(run), std::vector<std::string>{"131:75"});
    EXPECT_EQ(c.sample_count, static_cast<std::uint32_t>(k.count));
    EXPECT_EQ(hex(dir.read("t_0dB.wav")), hex(wave_header(k.riff_size, k.data_size)));
    EXPECT_FALSE(has_key_prompt(run));
  }
}

// ---- The gain rule and the samples ----------------------------------------

TEST(Samples, EveryByteUnderBothGains) {
  std::string tape;
  for (int i = 0; i < 256; ++i) tape += static_cast<char>(i);
  tape += std::string("\x7f\x80\x00\xff\x01\xfe", 6);
  for (const char* gain : {"0", "1"}) {
    SCOPED_TRACE(std::string("gain ") + gain);
    harness::TempDir dir;
    dir.write("t.tp", tape);
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", gain);
    EXPECT_TRUE(run.boxes.empty());
    const std::string wave = dir.read(gain[0] == '0' ? "t_0dB.wav" : "t_18dB.wav");
    EXPECT_EQ(hex(wave.substr(0, 44)), hex(wave_header(262)));
    const std::string expected = gain[0] == '0' ? tape : gained(tape);
    ASSERT_EQ(wave.size(), 44 + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(static_cast<unsigned char>(wave[44 + i]), static_cast<unsigned char>(expected[i]))
          << "byte " << i << " of the tape, value " << int(static_cast<unsigned char>(tape[i]));
    }
    EXPECT_EQ(dir.read("t.tp"), tape);
  }
}

TEST(Samples, GainRuleOverRunsOfEveryLengthAndOffset) {
  std::vector<std::uint8_t> in(300);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t offset = 0; offset < 17; ++offset) {
    for (std::size_t n = 0; n + offset <= 100; ++n) {
      for (const bool in_place : {false, true}) {
        std::vector<std::uint8_t> out(n + 2, 0x5A);
        if (in_place) {
          std::copy_n(in.data() + offset, n, out.data() + 1);
          conv::apply_gain({out.data() + 1, n}, out.data() + 1);
        } else {
          conv::apply_gain({in.data() + offset, n}, out.data() + 1);
        }
        const auto where = [&] { return "offset " + std::to_string(offset) + " length " + std::to_string(n) +
                                        (in_place ? " in place" : ""); };
        ASSERT_EQ(out[0], 0x5A) << where();
        ASSERT_EQ(out[n + 1], 0x5A) << where();
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i + 1], in[offset + i] >= 128 ? 255 : 0) << where() << " at " << i;
        }
      }
    }
  }
  for (int b = 0; b < 256; ++b) EXPECT_EQ(conv::gain_rule(static_cast<std::uint8_t>(b)), b >= 128 ? 255 : 0) << b;
}

TEST(Samples, TapeBeyondFourGibibytesGivesItsLowCount) {
  struct Case {
    std::uint64_t length;
    std::size_t samples;
  };
  const std::uint64_t g = std::uint64_t{1} << 32;
  const Case cases[] = {{g + 10, 10}, {g, 0}};
  const std::string start = "0123456789XYZ";
  for (const Case& k : cases) {
    SCOPED_TRACE("length " + std::to_string(k.length));
    harness::TempDir dir;
    sparse_tape(dir, "big.tp", k.length, start);
    conv::Conversion c;
    const auto run = whole_run(c, "big.tp", "0");
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(c.sample_count, k.samples);
    EXPECT_EQ(hex(dir.read("big_0dB.wav")), hex(wave_header(static_cast<std::uint32_t>(k.samples)) + start.substr(0, k.samples)));
  }
}

// ---- Progress dots ---------------------------------------------------------

TEST(Progress, AdvanceMatchesTheCountOneSampleAtATime) {
  struct Case {
    std::int32_t start;
    std::int64_t n;
  };
  // The starts and lengths sit around the point where the counter is full. From 40000, the 25536th
  // sample brings it to 65536 without a dot; the 25537th resets it, makes the dot and leaves 1. A
  // call with no samples at 65536 must leave the counter full and make no dot.
  const Case cases[] = {
      {0, 0},         {0, 1},          {0, 65536},         {0, 65537},      {0, 65538},
      {0, 131072},    {0, 131073},     {0, 131074},        {0, 10 * 65536 + 5},
      {1, 65535},     {1, 65536},      {1, 65537},         {65535, 1},      {65535, 2},
      {65536, 0},     {65536, 1},      {65536, 2},         {65536, 65536},  {65536, 65537},
      {100, 1000000}, {40000, 25537},  {40000, 25538},     {65536, 3 * 65536 + 1},
  };
  for (const Case& k : cases) {
    std::int32_t literal = k.start;
    std::int64_t literal_dots = 0;
    for (std::int64_t i = 0; i < k.n; ++i) {
      // The test for a full counter comes before the sample is added, so the dot belongs to sample
      // 65537, not 65536, and the counter rests at 65536 in between.
      if (literal == 65536) {
        literal = 0;
        ++literal_dots;
      }
      literal += 1;
    }
    std::int32_t count = k.start;
    const std::int64_t dots = conv::advance_progress(count, k.n);
    EXPECT_EQ(dots, literal_dots) << "start " << k.start << ", " << k.n << " samples";
    EXPECT_EQ(count, literal) << "start " << k.start << ", " << k.n << " samples";
  }
}

TEST(Progress, DotsFollowTheirSamples) {
  struct Case {
    std::size_t samples;
    std::size_t dots;
  };
  const Case cases[] = {{1, 0}, {65536, 0}, {65537, 1}, {131072, 1}, {131073, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.samples) + " samples");
    harness::TempDir dir;
    const std::string tape = pattern_tape(k.samples);
    dir.write("t.tp", tape);
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", "0");
    EXPECT_TRUE(run.boxes.empty());
    const int r = row_starting(run, "Creating wave file");
    ASSERT_GT(r, 0);
    EXPECT_EQ(harness::row(run.screen, r), pad("Creating wave file" + std::string(k.dots, '.')));
    EXPECT_EQ(harness::row(run.screen, r + 3), pad("File created successfully!"));
    EXPECT_EQ(dir.read("t_0dB.wav").substr(44), tape);
    // After at least one sample the counter lies between 1 and 65536, never at 0: 65536 samples
    // leave 65536, and 65537 leave 1.
    EXPECT_EQ(c.progress_count, static_cast<std::int32_t>(k.samples == 0 ? 0 : (k.samples - 1) % 65536 + 1));
  }
}

TEST(Progress, SixtySecondDotFillsTheRowAndTheNextStartsANewOne) {
  struct Case {
    std::size_t dots;
    std::string first_row, second_row;
    int message_rows_below;
  };
  // The message takes 18 columns, so 62 dots fill the row to column 80. The cursor is then held at
  // the edge, and the line end only ends that row, adding no empty one. The 63rd dot starts a new
  // row, which moves the closing message down by one.
  const Case cases[] = {
      {62, "Creating wave file" + std::string(62, '.'), "", 3},
      {63, "Creating wave file" + std::string(62, '.'), ".", 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.dots) + " dots");
    harness::TempDir dir;
    // The extra sample is what brings out the last dot, since a dot appears only with the sample
    // after a full 65536.
    dir.write("t.tp", std::string(k.dots * 65536 + 1, '\x41'));
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", "0");
    EXPECT_TRUE(run.boxes.empty());
    const int r = row_starting(run, "Creating wave file");
    ASSERT_GT(r, 0);
    EXPECT_EQ(harness::row(run.screen, r), k.first_row);
    EXPECT_EQ(harness::row(run.screen, r + 1), pad(k.second_row));
    EXPECT_EQ(harness::row(run.screen, r + k.message_rows_below), pad("File created successfully!"));
    EXPECT_EQ(harness::row(run.screen, r + k.message_rows_below - 1), pad(""));
    EXPECT_EQ(harness::row(run.screen, r + k.message_rows_below - 2), pad(""));
  }
}

// ---- Opening the tape image -------------------------------------------------

TEST(TapeOpen, FailedOpenGoesOnWithNoSamples) {
  struct Case {
    int os_error;
    int number;
    std::string message;
  };
  const Case cases[] = {
      {EACCES, 70, "Permission denied"},
      {ENOENT, 76, "Path not found"},
      {ENXIO, 68, "Device unavailable"},
      {EIO, 53, "File not found"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    harness::TempDir dir;
    dir.write("t.tp", "abcdef");
    FaultyOs os;
    os.fail({Call::open, k.os_error, "t.tp", 1, 3});
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", "0");
    EXPECT_EQ(reports(run), (std::vector<std::string>{"83:" + std::to_string(k.number), "86:52"}));
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[0].text, "Line: 83 (in main module)\n" + k.message + "\nContinue?");
    EXPECT_EQ(run.boxes[1].title, "Unhandled Error #52");
    EXPECT_EQ(run.boxes[1].text, "Line: 86 (in main module)\nBad file name or number\nContinue?");
    EXPECT_EQ(c.sample_count, 0u);
    EXPECT_EQ(c.tape_file, 1);
    EXPECT_EQ(c.wave_file, 1);
    EXPECT_EQ(hex(dir.read("t_0dB.wav")), hex(wave_header(0)));
    EXPECT_EQ(dir.read("t.tp"), "abcdef");
    EXPECT_GT(row_starting(run, "File created successfully!"), 0);
    EXPECT_TRUE(has_key_prompt(run));
  }
}

TEST(TapeOpen, NoEndsTheRunWithoutTheKeyPrompt) {
  harness::TempDir dir;
  dir.write("t.tp", "abcdef");
  FaultyOs os;
  os.fail({Call::open, EACCES, "t.tp", 1, 3});
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0", {BoxAnswer::no});
  EXPECT_EQ(reports(run), std::vector<std::string>{"83:70"});
  EXPECT_EQ(run.keys_left, 1);  // the key for the prompt was never asked for
  EXPECT_EQ(harness::row(run.screen, 25), pad(""));
  EXPECT_EQ(row_starting(run, "Creating wave file"), 0);
  EXPECT_FALSE(dir.exists("t_0dB.wav"));
}

TEST(TapeOpen, LengthThatCannotBeTaken) {
  harness::TempDir dir;
  dir.write("t.tp", "abcdef");
  FaultyOs os;
  os.fail({Call::fstat, EIO, "t.tp", 2, 1});  // the open's own look at the file comes first
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "1");
  EXPECT_EQ(reports(run), std::vector<std::string>{"86:54"});
  EXPECT_EQ(c.sample_count, 0u);
  EXPECT_EQ(c.wave_file, 2);
  EXPECT_EQ(hex(dir.read("t_18dB.wav")), hex(wave_header(0)));
  EXPECT_TRUE(has_key_prompt(run));
}

// The tape image's name may be a symbolic link: one to a file is followed to
// it, one to a folder is no file for the question, and a dangling one passes
// the question, but its open creates nothing where it points (70).
TEST(TapeOpen, TapeNameThatIsASymbolicLink) {
  struct Case {
    const char* what;
    const char* target;
    int asked;  // times the name is typed before it is taken
    std::vector<std::string> reports;
    std::string samples;
  };
  const Case cases[] = {
      {"to a file", "elsewhere/tape.tp", 1, {}, "ab"},
      {"to a folder", "elsewhere", 2, {}, ""},  // then the name of an empty file
      {"dangling", "elsewhere/new.tp", 1, {"83:70", "86:52"}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    harness::TempDir dir;
    ASSERT_EQ(mkdir((dir.path() + "/elsewhere").c_str(), 0777), 0);
    dir.write("elsewhere/tape.tp", "ab");
    ASSERT_EQ(::symlink(k.target, (dir.path() + "/link.tp").c_str()), 0);
    dir.write("empty.tp", "");
    conv::Conversion c;
    auto keys = harness::typed(std::string(k.asked > 1 ? "link.tp\nempty.tp\n" : "link.tp\n") + "0\n");
    keys.push_back('x');
    const auto run = harness::run(c, {keys, {}});
    EXPECT_EQ(reports(run), k.reports);
    EXPECT_EQ(row_starting(run, "File doesn't exist!") > 0, k.asked > 1);
    const std::string wave = k.asked > 1 ? "empty_0dB.wav" : "link_0dB.wav";
    EXPECT_EQ(hex(dir.read(wave)), hex(wave_header(static_cast<unsigned>(k.samples.size())) + k.samples));
    EXPECT_FALSE(dir.exists("elsewhere/new.tp"));
    EXPECT_EQ(dir.read("elsewhere/tape.tp"), "ab");
    EXPECT_TRUE(has_key_prompt(run));
  }
}

TEST(TapeOpen, ReadOnlyTapeConvertsAsUsual) {
  harness::TempDir dir;
  dir.write("t.tp", "\x10\x90");
  FaultyOs os;
  os.fail({Call::open, EROFS, "t.tp", 1, 1});
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "1");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(hex(dir.read("t_18dB.wav")), hex(wave_header(2) + std::string("\x00\xff", 2)));
}

// ---- The wave file: replacement and its failures ----------------------------

TEST(WaveFile, OlderFileIsReplaced) {
  harness::TempDir dir;
  dir.write("t.tp", "ab");
  dir.write("t_0dB.wav", std::string(1000, 'Z'));
  FaultyOs os;
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(os.calls(Call::unlink), 1);
  const int r = row_starting(run, "Deleting existing wave file");
  ASSERT_GT(r, 0);
  EXPECT_EQ(harness::row(run.screen, r), pad("Deleting existing wave file"));
  EXPECT_EQ(harness::row(run.screen, r - 1), pad(""));
  EXPECT_EQ(harness::row(run.screen, r + 1), pad("Creating wave file"));
  EXPECT_EQ(dir.read("t_0dB.wav"), wave_header(2) + "ab");
}

TEST(WaveFile, NoOlderFileNoNotice) {
  harness::TempDir dir;
  dir.write("t.tp", "ab");
  FaultyOs os;
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  EXPECT_EQ(os.calls(Call::unlink), 0);
  EXPECT_EQ(row_starting(run, "Deleting existing wave file"), 0);
  EXPECT_EQ(dir.read("t_0dB.wav"), wave_header(2) + "ab");
}

// An older file that cannot be removed but can be written is cut to the new
// content; the tape image itself is never cut.
TEST(WaveFile, OlderFileThatStaysIsTruncated) {
  harness::TempDir dir;
  const std::string tape = pattern_tape(300);
  dir.write("t.tp", tape);
  dir.write("t_0dB.wav", std::string(100000, 'Z'));
  FaultyOs os;
  os.fail({Call::unlink, EACCES, "t_0dB.wav"});
  os.fail({Call::ftruncate, EIO, "t.tp"});  // would show as a report
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_GT(row_starting(run, "Deleting existing wave file"), 0);
  EXPECT_EQ(hex(dir.read("t_0dB.wav").substr(0, 44)), hex(wave_header(300)));
  EXPECT_EQ(dir.read("t_0dB.wav").size(), 344u);
  EXPECT_EQ(dir.read("t_0dB.wav").substr(44), tape);
  EXPECT_EQ(dir.read("t.tp"), tape);
}

// The wave name is a second name of the tape image that will not go. A hard
// link: the open finds the file already open under the tape's number and takes
// no write access, so every write reports 75. A symbolic link: the open does
// not follow it (70), so every write reports 52. The tape image stays as it was.
TEST(WaveFile, WaveNameThatIsTheTapeImageNeverWritesIt) {
  for (const bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    harness::TempDir dir;
    const std::string tape = pattern_tape(100);
    dir.write("k.tp", tape);
    const std::string target = dir.path() + "/k.tp", name = dir.path() + "/k_0dB.wav";
    ASSERT_EQ(symbolic ? ::symlink("k.tp", name.c_str()) : ::link(target.c_str(), name.c_str()), 0);
    FaultyOs os;
    os.fail({Call::unlink, EACCES, "k_0dB.wav"});
    conv::Conversion c;
    const auto run = whole_run(c, "k.tp", "0");
    EXPECT_EQ(reports(run), symbolic ? std::vector<std::string>{"99:70"} + header_reports(52) + repeated("139:52", 100)
                                     : header_reports(75) + repeated("139:75", 100));
    EXPECT_GT(row_starting(run, "Deleting existing wave file"), 0);
    EXPECT_EQ(os.calls(Call::write), 0);
    EXPECT_EQ(os.calls(Call::ftruncate), 0);
    EXPECT_TRUE(dir.read("k.tp") == tape);
    EXPECT_TRUE(has_key_prompt(run));
  }
}

// A symbolic link under the wave name is an older entry like a file: the
// notice, then its removal. The open never follows one, so a link that would
// not go fails it with 70 and neither the file it leads to nor a new one where
// it points is touched. A link to a folder is a folder: no notice, no removal.
TEST(WaveFile, SymbolicLinkUnderTheWaveNameIsNeverFollowed) {
  struct Case {
    const char* what;
    const char* target;
    bool removal_refused;
    bool notice;
    std::vector<std::string> reports;
  };
  const std::vector<std::string> refused = std::vector<std::string>{"99:70"} + header_reports(52) + repeated("139:52", 2);
  const Case cases[] = {
      {"dangling", "elsewhere/new.wav", false, true, {}},
      {"dangling, not removed", "elsewhere/new.wav", true, true, refused},
      {"to someone's file", "elsewhere/theirs.wav", false, true, {}},
      {"to someone's file, not removed", "elsewhere/theirs.wav", true, true, refused},
      {"to a folder", "elsewhere", false, false, refused},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    harness::TempDir dir;
    dir.write("t.tp", "ab");
    ASSERT_EQ(mkdir((dir.path() + "/elsewhere").c_str(), 0777), 0);
    dir.write("elsewhere/theirs.wav", "their file");
    const std::string name = dir.path() + "/t_0dB.wav";
    ASSERT_EQ(::symlink(k.target, name.c_str()), 0);
    FaultyOs os;
    if (k.removal_refused) os.fail({Call::unlink, EPERM, "t_0dB.wav"});
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", "0");
    EXPECT_EQ(reports(run), k.reports);
    EXPECT_EQ(row_starting(run, "Deleting existing wave file") > 0, k.notice);
    EXPECT_EQ(os.calls(Call::unlink), k.notice ? 1 : 0);
    struct stat entry;
    ASSERT_EQ(::lstat(name.c_str(), &entry), 0);
    EXPECT_EQ(S_ISLNK(entry.st_mode), !k.reports.empty()) << "a link is left only where the open failed";
    if (k.reports.empty()) {
      EXPECT_EQ(dir.read("t_0dB.wav"), wave_header(2) + "ab");
    }
    EXPECT_FALSE(dir.exists("elsewhere/new.wav"));
    EXPECT_EQ(dir.read("elsewhere/theirs.wav"), "their file");
    EXPECT_TRUE(has_key_prompt(run));
  }
}

TEST(WaveFile, FolderOfTheWaveName) {
  harness::TempDir dir;
  dir.write("t.tp", "");
  ASSERT_EQ(mkdir((dir.path() + "/t_0dB.wav").c_str(), 0777), 0);
  dir.write("t_0dB.wav/inside", "kept");
  FaultyOs os;
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  // The folder is not taken for an older wave file, so no removal is tried and no notice printed.
  // The open fails once, then each of the thirteen header writes finds its number not open. The
  // empty tape adds no sample reports.
  EXPECT_EQ(reports(run), std::vector<std::string>{"99:70"} + header_reports(52));
  EXPECT_EQ(run.boxes[0].text, "Line: 99 (in main module)\nPermission denied\nContinue?");
  EXPECT_EQ(os.calls(Call::unlink), 0);
  EXPECT_EQ(row_starting(run, "Deleting existing wave file"), 0);
  EXPECT_EQ(dir.read("t_0dB.wav/inside"), "kept");
  EXPECT_TRUE(has_key_prompt(run));
}

TEST(WaveFile, FailedOpenGivesAReportForEveryWrite) {
  harness::TempDir dir;
  dir.write("t.tp", "ab");
  FaultyOs os;
  os.fail({Call::open, EACCES, "t_0dB.wav", 1, 3});
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  // Answering Yes never skips ahead: after the failed open come thirteen header reports and one
  // for each of the two samples, and the closing message is still printed.
  EXPECT_EQ(reports(run), std::vector<std::string>{"99:70"} + header_reports(52) + repeated("139:52", 2));
  EXPECT_FALSE(dir.exists("t_0dB.wav"));
  const int r = row_starting(run, "Creating wave file");
  ASSERT_GT(r, 0);
  EXPECT_EQ(harness::row(run.screen, r + 3), pad("File created successfully!"));
  EXPECT_TRUE(has_key_prompt(run));
}

// An older read-only file that cannot be removed opens for reading only: every
// write fails, and the file stays as it was.
TEST(WaveFile, ReadOnlyOlderFileStaysUnchanged) {
  harness::TempDir dir;
  dir.write("t.tp", "abc");
  dir.write("t_0dB.wav", "OLDER READ-ONLY WAVE FILE");
  FaultyOs os;
  os.fail({Call::unlink, EACCES, "t_0dB.wav"});
  // Only the first open fails, so the file is opened for reading alone. The number is therefore in
  // use, and the writes report 75, not the 52 that an unopened number gives.
  os.fail({Call::open, EACCES, "t_0dB.wav", 1, 1});
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  EXPECT_EQ(reports(run), header_reports(75) + repeated("139:75", 3));
  EXPECT_EQ(run.boxes[0].text, "Line: 102 (in main module)\nPath/File access error\nContinue?");
  EXPECT_GT(row_starting(run, "Deleting existing wave file"), 0);
  EXPECT_EQ(dir.read("t_0dB.wav"), "OLDER READ-ONLY WAVE FILE");
  EXPECT_TRUE(has_key_prompt(run));
}

TEST(WaveFile, FailedHeaderWriteGoesOnFromWhereItStood) {
  harness::TempDir dir;
  dir.write("t.tp", "ab");
  FaultyOs os;
  os.fail({Call::write, EIO, "t_0dB.wav", 2, 1});  // the RIFF size
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  EXPECT_EQ(reports(run), std::vector<std::string>{"104:75"});
  const std::string full = wave_header(2) + "ab";
  EXPECT_EQ(hex(dir.read("t_0dB.wav")), hex(full.substr(0, 4) + full.substr(8)));
}

// ---- Failures in the sample loop ---------------------------------------------

// The block's read (the first read of the tape) fails, or comes short of the
// end after some Samples; the next read is the next Sample's own, which fails.
// A failed read moves nothing, so the next Sample reads the byte it missed and
// the tape's last byte is never reached.
TEST(SampleLoop, FailedReadKeepsThePreviousSample) {
  struct Case {
    const char* what;
    std::string tape;
    const char* gain;
    int block_gets;  // Samples the block's read obtains; -1: it fails
    int os_error;    // of the Sample's own read after it
    std::string report;
    std::string samples;
  };
  const Case cases[] = {
      {"refused", "\x11\x22\x33\x44\x55", "0", 1, EACCES, "131:70", "\x11\x11\x22\x33\x44"},
      {"refused (EPERM)", "\x11\x22\x33\x44\x55", "0", 2, EPERM, "131:70", "\x11\x22\x22\x33\x44"},
      {"failing", "\x11\x22\x33\x44\x55", "0", 1, EIO, "131:75", "\x11\x11\x22\x33\x44"},
      {"first, under gain 1", "\x91\x22\x33\xa4\x05", "1", -1, EIO, "131:75", std::string("\x00\xff\x00\x00\xff", 5)},
      {"after a high one, under gain 1", "\x91\x22\x33\xa4\x05", "1", 1, EIO, "131:75", std::string("\xff\xff\x00\x00\xff", 5)},
      {"last", "\x91\x22\x33\xa4\x05", "0", 4, EIO, "131:75", "\x91\x22\x33\xa4\xa4"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    harness::TempDir dir;
    dir.write("t.tp", k.tape);
    FaultyOs os;
    os.fail({Call::read, k.os_error, "t.tp", 2, 1});
    os.fail({Call::read, EIO, "t.tp", 1, 1, k.block_gets});
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", k.gain);
    EXPECT_EQ(reports(run), std::vector<std::string>{k.report});
    const std::string wave = dir.read(k.gain[0] == '0' ? "t_0dB.wav" : "t_18dB.wav");
    EXPECT_EQ(hex(wave), hex(wave_header(5) + k.samples));
    EXPECT_EQ(dir.read("t.tp"), k.tape);
  }
}

TEST(SampleLoop, WriteOnlyTapeReportsEveryRead) {
  harness::TempDir dir;
  dir.write("t.tp", "\x11\x22\x33");
  FaultyOs os;
  os.fail({Call::open, EACCES, "t.tp", 1, 2});
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "0");
  EXPECT_EQ(reports(run), repeated("131:75", 3));
  EXPECT_EQ(hex(dir.read("t_0dB.wav")), hex(wave_header(3) + std::string(3, '\0')));
  EXPECT_EQ(dir.read("t.tp"), "\x11\x22\x33");
}

// The writes of the wave file: thirteen for the header, then the block's. What
// the block read and did not write goes back to the tape, or, where the tape
// cannot move back, waits in the block for the Samples that follow.
TEST(SampleLoop, FailedAndShortWrites) {
  struct Fault {
    int from;
    int os_error;
    ssize_t short_count;
  };
  struct Case {
    const char* what;
    std::vector<Fault> faults;  // later ones first (each counts what the earlier let through)
    std::vector<std::string> reports;
    std::string samples;  // of the tape "ABCDE"
  };
  const Case cases[] = {
      {"block write fails once", {{14, EIO, -1}}, {}, "ABCDE"},
      {"block write short", {{14, 0, 3}}, {}, "ABCDE"},
      {"block write writes nothing", {{14, 0, 0}}, {}, "ABCDE"},
      {"refused Sample", {{15, EACCES, -1}, {14, EIO, -1}}, {"139:70"}, "BCDE"},
      {"block short, then a failing Sample", {{15, ENOSPC, -1}, {14, 0, 2}}, {"139:75"}, "ABDE"},
      {"short block, then a Sample short", {{15, 0, 0}, {14, 0, 3}}, {"139:75"}, "ABCE"},
      {"block short, then a refused Sample", {{15, EPERM, -1}, {14, 0, 2}}, {"139:70"}, "ABDE"},
  };
  for (const Case& k : cases) {
    for (const bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(k.what) + (seekable ? "" : ", a tape that cannot move back"));
      harness::TempDir dir;
      dir.write("t.tp", "ABCDE");
      FaultyOs os;
      for (const Fault& f : k.faults) os.fail({Call::write, f.os_error, "t_0dB.wav", f.from, 1, f.short_count});
      if (!seekable) os.fail({Call::lseek, ESPIPE, "t.tp"});
      conv::Conversion c;
      const auto run = whole_run(c, "t.tp", "0");
      EXPECT_EQ(reports(run), k.reports);
      EXPECT_EQ(hex(dir.read("t_0dB.wav")), hex(wave_header(5) + k.samples));
      EXPECT_TRUE(has_key_prompt(run));
    }
  }
}

TEST(SampleLoop, PersistentWriteFailureCostsOneReportEachAndKeepsTheDots) {
  harness::TempDir dir;
  const std::string tape = pattern_tape(131073);
  dir.write("t.tp", tape);
  FaultyOs os;
  os.fail({Call::write, EIO, "t_18dB.wav", 14, 3});  // the block and the first two Samples
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "1");
  EXPECT_EQ(reports(run), repeated("139:75", 2));
  const int r = row_starting(run, "Creating wave file");
  ASSERT_GT(r, 0);
  EXPECT_EQ(harness::row(run.screen, r), pad("Creating wave file.."));
  EXPECT_EQ(c.progress_count, 1);
  const std::string wave = dir.read("t_18dB.wav");
  ASSERT_EQ(wave.size(), 44 + tape.size() - 2);
  EXPECT_TRUE(wave.substr(44) == gained(tape).substr(2));
  // The first Sample whose write works takes the loop back to blocks.
  EXPECT_EQ(os.calls(Call::write), 13 + 1 + 2 + 1 + 1);
}

// The tape image is cut while a report of a failed write waits for its answer:
// each Sample after the report reads the tape as it is then, 0 past the cut,
// whatever the failed block had read of it before.
TEST(SampleLoop, SamplesAfterAReportReadTheTapeAsItIsThen) {
  struct Fault {
    int from;
    int count;
    ssize_t short_count;
  };
  struct Case {
    const char* what;
    std::size_t length;
    int gain;
    std::vector<Fault> faults;  // of the wave file's writes; later ones first
    std::size_t reported;       // the Sample whose report the cut comes under
    std::size_t lost;           // Samples from it on whose writes fail
    std::size_t cut;
  };
  const std::size_t first_block = (1 << 20) - 44;
  const Case cases[] = {
      {"the second block and its first Sample", 3 << 20, 0, {{15, 2, -1}}, first_block + 1, 1, 3 << 19},
      {"a short block, then its next Sample", 100, 0, {{15, 1, -1}, {14, 1, 40}}, 41, 1, 60},
      {"a short block, then its next Sample, gain 1", 100, 1, {{15, 1, -1}, {14, 1, 40}}, 41, 1, 0},
      {"the first block and two Samples", 100, 0, {{14, 3, -1}}, 1, 2, 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string tape = pattern_tape(k.length);
    for (char& byte : tape) byte |= 1;  // no zero byte: a 0 can only come from the cut
    std::string samples;
    for (std::size_t n = 1; n <= k.length; ++n) {
      if (n >= k.reported && n < k.reported + k.lost) continue;
      samples += n <= k.reported || n - 1 < k.cut ? tape[n - 1] : '\0';
    }
    if (k.gain) samples = gained(samples);
    harness::TempDir dir;
    dir.write("t.tp", tape);
    const std::string wave_name = k.gain ? "t_18dB.wav" : "t_0dB.wav";
    FaultyOs os;
    for (const Fault& f : k.faults) os.fail({Call::write, EIO, wave_name, f.from, f.count, f.short_count});
    const std::string path = dir.path() + "/t.tp";
    bool cut = false;
    harness::Script script;
    script.keys = harness::typed("t.tp\n" + std::to_string(k.gain) + "\n");
    script.keys.push_back('x');
    script.while_box_shows = [&](const rt::Box&) {
      if (!cut) {
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(k.cut)), 0);
      }
      cut = true;
    };
    conv::Conversion c;
    const auto run = harness::run(c, script);
    EXPECT_EQ(reports(run), repeated("139:75", static_cast<int>(k.lost)));
    EXPECT_TRUE(has_key_prompt(run));
    const std::string wave = dir.read(wave_name);
    ASSERT_EQ(wave.size(), 44 + samples.size());
    std::size_t at = 0;
    while (at < samples.size() && wave[44 + at] == samples[at]) ++at;
    EXPECT_EQ(at, samples.size()) << "first wrong Sample at " << at;
  }
}

TEST(SampleLoop, TransientBlockReadFailureOrShortReadCostsNothing) {
  struct Case {
    const char* what;
    int os_error;
    ssize_t short_count;
    int from;
  };
  const Case cases[] = {
      {"first block fails", EIO, -1, 1},
      {"first block short", 0, 5, 1},
      {"first block reads nothing", 0, 0, 1},
      {"second block fails", EACCES, -1, 2},
  };
  // Longer than two blocks of any size the loop may use up to 1 MiB.
  const std::string tape = pattern_tape(2 * (1 << 20) + 12345);
  const std::string dots((tape.size() - 1) / 65536, '.');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    harness::TempDir dir;
    dir.write("t.tp", tape);
    FaultyOs os;
    os.fail({Call::read, k.os_error, "t.tp", k.from, 1, k.short_count});
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", "0");
    EXPECT_TRUE(run.boxes.empty());
    const int r = row_starting(run, "Creating wave file");
    ASSERT_GT(r, 0);
    EXPECT_EQ(harness::row(run.screen, r), pad("Creating wave file" + dots));
    EXPECT_TRUE(dir.read("t_0dB.wav").substr(44) == tape);
    // Three blocks, the failed or short request, and one Sample on its own after it.
    EXPECT_LE(os.calls(Call::read), 3 + 1 + 1);
    EXPECT_LE(os.calls(Call::write), 13 + 3 + 1 + 1);
  }
}

// Cuts the tape image t.tp to `length` bytes just before the `at`-th read of it.
class CuttingOs : public FaultyOs {
 public:
  CuttingOs(off_t length, int at) : length_(length), at_(at) {}
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = FaultyOs::open(path, flags, mode);
    if (std::string(path).find("t.tp") != std::string::npos) tape_fd_ = fd;
    return fd;
  }
  ssize_t read(int fd, void* buffer, size_t count) override {
    if (fd == tape_fd_ && ++reads_ == at_) {
      EXPECT_EQ(::ftruncate(fd, length_), 0);
    }
    return FaultyOs::read(fd, buffer, count);
  }

 private:
  off_t length_;
  int at_;
  int tape_fd_ = -1;
  int reads_ = 0;
};

// The tape image is cut short while the loop runs: the wave file still gets
// every Sample, 0 past the cut, with no report, and the loop stays with blocks
// of up to 1 MiB, one read and one write request each, to the end.
TEST(SampleLoop, TapeCutDuringTheLoopStaysWithBlocks) {
  struct Case {
    const char* what;
    std::size_t cut;
    int at_read;
    int gain;
    std::size_t kept;  // Samples from the tape: those up to the cut or read before it
  };
  // 44 + 3 MiB + 1000 bytes: four blocks, the first up to the first MiB of the wave file.
  const std::size_t length = 3 * (1 << 20) + 1000;
  const std::size_t first_block = (1 << 20) - 44;
  const Case cases[] = {
      {"inside the second block", (3 << 19) + 123, 2, 0, (3 << 19) + 123},
      {"to nothing before the second block", 0, 2, 1, first_block},
      {"where the first block ended", first_block, 2, 0, first_block},
      {"inside the first block", 5000, 1, 1, 5000},
  };
  const std::string tape = pattern_tape(length);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    harness::TempDir dir;
    dir.write("t.tp", tape);
    CuttingOs os(static_cast<off_t>(k.cut), k.at_read);
    conv::Conversion c;
    const auto run = whole_run(c, "t.tp", k.gain ? "1" : "0");
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_GT(row_starting(run, "File created successfully!"), 0);
    const std::string kept = tape.substr(0, k.kept);
    const std::string wave = dir.read(k.gain ? "t_18dB.wav" : "t_0dB.wav");
    EXPECT_TRUE(wave == wave_header(length) + (k.gain ? gained(kept) : kept) + std::string(length - k.kept, '\0'));
    EXPECT_EQ(os.calls(Call::read), 4);
    EXPECT_EQ(os.calls(Call::write), 13 + 4);
  }
}

// With no memory for the block buffer the loop goes on Sample by Sample, which
// needs none: the same wave file, dots and end, and no "Critical Error" box.
TEST(SampleLoop, NoMemoryForTheBlockGoesOnSampleBySample) {
  struct Restore {
    decltype(conv::obtain_block_buffer) previous = conv::obtain_block_buffer;
    ~Restore() { conv::obtain_block_buffer = previous; }
  } restore;
  conv::obtain_block_buffer = [](std::size_t) -> std::uint8_t* { throw std::bad_alloc(); };
  harness::TempDir dir;
  const std::string tape = pattern_tape(70000);
  dir.write("t.tp", tape);
  FaultyOs os;
  conv::Conversion c;
  const auto run = whole_run(c, "t.tp", "1");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_TRUE(dir.read("t_18dB.wav") == wave_header(70000) + gained(tape));
  const int r = row_starting(run, "Creating wave file");
  ASSERT_GT(r, 0);
  EXPECT_EQ(harness::row(run.screen, r), pad("Creating wave file."));
  EXPECT_TRUE(has_key_prompt(run));
  EXPECT_EQ(os.calls(Call::read), 70000);
}

// The tape image shrinks after its length was taken: the missing Samples are 0
// under either gain, with no report.
TEST(SampleLoop, ShrunkTapeGivesZeros) {
  for (const int gain : {0, 1}) {
    SCOPED_TRACE("gain " + std::to_string(gain));
    harness::TempDir dir;
    std::string tape = pattern_tape(100000);
    // The last byte that survives is made a high one, so that repeating it for the missing samples
    // would show as 80, or as FF under gain 1, instead of the expected 0.
    tape[69999] = '\x80';
    dir.write("t.tp", tape);
    conv::Conversion c;
    c.tape_file_name = "t.tp";
    c.gain = static_cast<std::uint8_t>(gain);
    const std::string path = dir.path() + "/t.tp";
    // The sections are called one by one so that the file can be cut between taking its length and
    // reading it. The count stays at 100000, and the loop fills the 30000 samples past the new end
    // with zeros. The assertion inside leaves only this lambda if it fails.
    const auto run = harness::run(c, {}, [&](conv::Conversion& c) {
      c.open_tape_image();
      ASSERT_EQ(::truncate(path.c_str(), 70000), 0);
      c.prepare_wave_file();
      c.convert_samples();
    });
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(c.sample_count, 100000u);
    const std::string wave = dir.read(gain ? "t_18dB.wav" : "t_0dB.wav");
    ASSERT_EQ(wave.size(), 100000u);  // no header here: only the loop ran
    const std::string kept = gain ? gained(tape.substr(0, 70000)) : tape.substr(0, 70000);
    EXPECT_TRUE(wave.substr(0, 70000) == kept);
    EXPECT_TRUE(wave.substr(70000) == std::string(30000, '\0'));
  }
}

}  // namespace
