#include "runtime/line_input.h"

#include <memory>
#include <new>

#include "runtime/errors.h"
#include "runtime/keys.h"
#include "runtime/text_screen.h"

namespace rt {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Expects a character that is_hex accepts. Setting bit 0x20 makes a letter lower case: 'B' becomes
// 'b', which gives 1 + 10 = 11.
int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The value of an unsigned 8-bit answer without its quotes, or -1.
int unsigned8_value(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == '&') {
    // A lone & counts as 0, as does &H or &O without digits; otherwise the first key of such an
    // answer would be refused.
    if (s.size() == 1) return 0;
    const char radix = static_cast<char>(s[1] | 0x20);
    const std::string_view digits = s.substr(2);
    int value = 0;
    if (radix == 'h') {
      // Two digits cannot exceed FF, which is 255, so this branch needs no range check at its end.
      if (digits.size() > 2) return -1;
      for (char c : digits) {
        if (!is_hex(c)) return -1;
        value = value * 16 + hex_value(c);
      }
      return value;
    }
    if (radix == 'o') {
      if (digits.size() > 3) return -1;
      for (char c : digits) {
        if (c < '0' || c > '7') return -1;
        value = value * 8 + (c - '0');
      }
      // Three octal digits can exceed a byte: &O377 is 255 and passes, &O400 is 256 and does not.
      return value <= 255 ? value : -1;
    }
    return -1;
  }
  // A single 0 passes but 07 does not. The limit of three digits also keeps the sum small, so 256
  // to 999 are left to the last check.
  if (s.size() > 3 || (s.size() > 1 && s[0] == '0')) return -1;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 255 ? value : -1;
}

}  // namespace

AnswerCheck check_answer(std::string_view typed, AnswerKind kind) {
  AnswerCheck check;
  std::string_view content = typed;
  if (!typed.empty() && typed[0] == '"') {
    const auto close = typed.find('"', 1);
    if (close == std::string_view::npos) {
      // The closing quote may still be to come, so an open quote is valid and the rest is the
      // content.
      content = typed.substr(1);
    } else {
      // Only the end of the answer may follow the closing quote: "ab" passes, "ab"c does not.
      if (close + 1 != typed.size()) return check;
      content = typed.substr(1, close - 1);
    }
  } else if (typed.find(',') != std::string_view::npos) {
    return check;
  }
  if (kind == AnswerKind::string) {
    check.valid = true;
    check.stored = content;
    return check;
  }
  const int value = unsigned8_value(content);
  if (value < 0) return check;
  check.valid = true;
  check.value = static_cast<std::uint8_t>(value);
  return check;
}

bool LineEditor::try_append(char c, bool& appended) {
  appended = false;
  if (typed_.size() >= kAnswerLimit) return true;  // ignored, not refused
  typed_ += c;
  // The character is tried in place and taken back if the answer is no longer valid, so typed_ is
  // valid between keys. Backspace needs no check, because whatever is left of a valid answer after
  // removing its last character is valid as well.
  if (!check_answer(typed_, kind_).valid) {
    typed_.pop_back();
    return false;
  }
  appended = true;
  return true;
}

KeyOutcome LineEditor::press(int code) {
  KeyOutcome out;
  switch (code) {
    case 13:
      out.kind = KeyOutcome::Kind::enter;
      return out;
    case 8:
      if (!typed_.empty()) {
        typed_.pop_back();
        out.kind = KeyOutcome::Kind::redraw;
      }
      return out;
    case 7:
      out.kind = KeyOutcome::Kind::bell;
      return out;
    case 10: case 11: case 12: case 28: case 29: case 30: case 31:
      return out;
    default:
      break;
  }
  if (code < 0 || code > 255) return out;  // keys that give no single character

  // A Tab is the spaces up to the next multiple of 8, each one typed in turn.
  const std::size_t count = code == 9 ? 8 - typed_.size() % 8 : 1;
  // The tab stops count from the start of the answer, not from the screen's left edge: after 3
  // characters a Tab gives 5 spaces, after 8 it gives 8.
  const char c = code == 9 ? ' ' : static_cast<char>(code);
  for (std::size_t i = 0; i < count; ++i) {
    bool appended;
    if (!try_append(c, appended)) out.refused = true;
    if (appended) out.echo += c;
  }
  if (out.refused) {
    // A redraw prints the whole typed answer, so characters accepted before the refusal must not
    // be echoed as well.
    out.kind = KeyOutcome::Kind::redraw;
    out.echo.clear();
  } else if (!out.echo.empty()) {
    out.kind = KeyOutcome::Kind::echo;
  }
  return out;
}

void input_values(const InputTarget& target, bool line_end) {
  if (pending_error()) return;
  if (target.text) target.text->clear();
  if (target.number) *target.number = 0;

  std::unique_ptr<ScreenState> copy;
  try {
    copy = std::make_unique<ScreenState>(screen().view());
  } catch (const std::bad_alloc&) {
    critical_error(16);
  }
  const bool cursor_was_visible = copy->cursor_visible;
  screen().begin_answer();
  screen().set_cursor_visible(true);

  LineEditor editor(target.kind);
  for (;;) {
    const auto key = keys().wait_key();
    if (!key) {
      screen().end_answer(AnswerEnd::stop);
      screen().set_cursor_visible(cursor_was_visible);
      return;
    }
    const KeyOutcome out = editor.press(*key);
    switch (out.kind) {
      case KeyOutcome::Kind::ignored:
        break;
      case KeyOutcome::Kind::echo:
        print_text(out.echo, false);
        break;
      case KeyOutcome::Kind::redraw:
        screen().show_answer(*copy, editor.typed());
        break;
      case KeyOutcome::Kind::bell:
        print_text("\a", false);
        break;
      case KeyOutcome::Kind::enter: {
        screen().end_answer(AnswerEnd::enter);
        const AnswerCheck answer = editor.answer();
        if (target.text) *target.text = answer.stored;
        if (target.number) *target.number = answer.value;
        if (line_end) print_text("", true);
        screen().set_cursor_visible(cursor_was_visible);
        return;
      }
    }
  }
}

}  // namespace rt
