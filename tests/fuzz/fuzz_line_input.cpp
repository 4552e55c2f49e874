// Fuzz target for the line input's editor: drives rt::LineEditor with key codes
// made from the input and holds it, after every key, against the reference
// model in reference_model.h. The first byte picks the answer kind (odd: the
// unsigned 8-bit kind, as for the gain; even: a string, as for the file name,
// so corpus files start with 'g' or 'n'). Every further byte is one key:
//   0x00-0x7E  that code itself (so corpus files read as what is typed, and all
//              the control codes, Enter '\r' among them, come up often)
//   0x7F       a key that gives no single character
//   0x80-0xBF  that high code itself
//   0xC0-0xFF  one of the codes the rules single out, weighted
// Enter ends the answer, and with it the run of keys.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "reference_model.h"
#include "runtime/keys.h"
#include "runtime/line_input.h"

namespace {

constexpr int kWeighted[] = {
    8,   8,   8,   9,   9,   9,   13,  7,   27,  '"', '"', '"', ',', ',', '&', '&',
    'H', 'h', 'O', 'o', '0', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
    'F', 'a', 'f', 'G', '+', '-', ' ', '.', 'E', 'x', 10,  28,  31,  12,  256, 256,
    0,   0xC0, 0xE0, 0xFF, '0', '1', '2', '5', '&', '"', 8,   9,   'H', 'O', '7', 8,
};
static_assert(std::size(kWeighted) == 0x100 - 0xC0);

int key_for(std::uint8_t byte) {
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return rt::kNoCharacter;
  if (byte < 0xC0) return byte;
  return kWeighted[byte - 0xC0];
}

const char* kind_name(rt::KeyOutcome::Kind k) {
  switch (k) {
    case rt::KeyOutcome::Kind::ignored: return "ignored";
    case rt::KeyOutcome::Kind::echo: return "echo";
    case rt::KeyOutcome::Kind::redraw: return "redraw";
    case rt::KeyOutcome::Kind::bell: return "bell";
    case rt::KeyOutcome::Kind::enter: return "enter";
  }
  return "?";
}

bool same(rt::KeyOutcome::Kind k, fuzzmodel::Outcome o) {
  return std::string(kind_name(k)) == fuzzmodel::outcome_name(o);
}

std::string shown(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    }
  }
  return r + "\" (" + std::to_string(s.size()) + " chars)";
}

struct Run {
  bool number;
  std::vector<int> keys;
};

[[noreturn]] void diverge(const Run& run, const char* what, const fuzzmodel::Model& model,
                          const fuzzmodel::Expected& want, const rt::LineEditor& editor,
                          const rt::KeyOutcome& got, const std::string& screen) {
  std::fprintf(stderr, "\nLINE INPUT DIVERGES: %s\n", what);
  std::fprintf(stderr, "kind: %s\n", run.number ? "unsigned 8-bit" : "string");
  std::fprintf(stderr, "keys (%zu):", run.keys.size());
  for (int k : run.keys) std::fprintf(stderr, " %d", k);
  std::fprintf(stderr, "\n");
  const rt::AnswerCheck check = editor.answer();
  std::fprintf(stderr, "reference: outcome %s, refused %d, echo %s\n",
               fuzzmodel::outcome_name(want.kind), want.refused, shown(want.echo).c_str());
  std::fprintf(stderr, "           typed %s\n           stored %s, value %d\n",
               shown(model.typed()).c_str(), shown(model.stored()).c_str(), model.value());
  std::fprintf(stderr, "product:   outcome %s, refused %d, echo %s\n", kind_name(got.kind),
               got.refused, shown(got.echo).c_str());
  std::fprintf(stderr, "           typed %s\n           valid %d, stored %s, value %d\n",
               shown(editor.typed()).c_str(), check.valid, shown(check.stored).c_str(),
               check.value);
  std::fprintf(stderr, "           screen after the outcome %s\n", shown(screen).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Run run{(data[0] & 1) != 0, {}};
  rt::LineEditor editor(run.number ? rt::AnswerKind::unsigned8 : rt::AnswerKind::string);
  fuzzmodel::Model model(run.number);
  // What the window shows of the answer, rebuilt from the outcomes alone.
  std::string screen;

  for (std::size_t i = 1; i < size; ++i) {
    const int code = key_for(data[i]);
    run.keys.push_back(code);
    const std::string before = editor.typed();
    const rt::KeyOutcome got = editor.press(code);
    const fuzzmodel::Expected want = model.press(code);
    auto fail = [&](const char* what) { diverge(run, what, model, want, editor, got, screen); };

    if (got.kind == rt::KeyOutcome::Kind::echo) screen += got.echo;
    if (got.kind == rt::KeyOutcome::Kind::redraw) screen = editor.typed();

    // Backspace on an empty answer may redraw or do nothing: either way the
    // screen stays as it was.
    const bool empty_backspace = code == 8 && before.empty();
    if (empty_backspace) {
      if (got.kind != rt::KeyOutcome::Kind::ignored && got.kind != rt::KeyOutcome::Kind::redraw)
        fail("Backspace on an empty answer");
    } else if (!same(got.kind, want.kind)) {
      fail("outcome kind");
    }
    if (got.refused != want.refused) fail("refused flag");
    if (got.kind == rt::KeyOutcome::Kind::echo && got.echo != want.echo) fail("echoed text");
    if (editor.typed() != model.typed()) fail("typed answer");
    if (screen != editor.typed()) fail("screen does not show the typed answer");
    const rt::AnswerCheck check = editor.answer();
    if (!check.valid) fail("typed answer left invalid");
    if (run.number) {
      if (check.value != model.value()) fail("8-bit value");
    } else if (check.stored != model.stored()) {
      fail("stored string");
    }
    if (code == 13) break;
  }
  return 0;
}
