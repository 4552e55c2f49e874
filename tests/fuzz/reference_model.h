// A second, deliberately different statement of the line input's rules, for the
// fuzz target to hold the real editor against. The product reads the whole
// typed answer again after every key; this model never does: it walks the answer
// one character at a time through a small state machine and keeps the state
// reached after every typed character, so that Backspace is a pop and the stored
// text and the value are built up as the characters arrive.
#pragma once
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fuzzmodel {

inline constexpr std::size_t kLimit = 255;
inline constexpr int kNoKey = 256;  // a key that gives no single character

enum class Outcome { ignored, echo, redraw, bell, enter };

inline const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::ignored: return "ignored";
    case Outcome::echo: return "echo";
    case Outcome::redraw: return "redraw";
    case Outcome::bell: return "bell";
    case Outcome::enter: return "enter";
  }
  return "?";
}

struct Expected {
  Outcome kind = Outcome::ignored;
  std::string echo;      // the characters appended, for Outcome::echo
  bool refused = false;  // some character was taken back
};

class Model {
 public:
  explicit Model(bool number) : number_(number) { states_.push_back(State{}); }

  Expected press(int code) {
    Expected out;
    if (code == 13) {
      out.kind = Outcome::enter;
      return out;
    }
    if (code == 8) {
      if (!typed_.empty()) {
        if (states_.back().stored_char) stored_.pop_back();
        states_.pop_back();
        typed_.pop_back();
        out.kind = Outcome::redraw;
      }
      return out;
    }
    if (code == 7) {
      out.kind = Outcome::bell;
      return out;
    }
    const bool silent = code == 10 || code == 11 || code == 12 || (code >= 28 && code <= 31);
    if (silent || code < 0 || code > 255) return out;

    // A Tab is typed as spaces up to the next multiple of 8 (a full 8 on a
    // multiple); the length that decides it is the one before the Tab.
    std::size_t presses = 1;
    unsigned char ch = static_cast<unsigned char>(code);
    if (code == 9) {
      presses = 8 - typed_.size() % 8;
      ch = ' ';
    }
    for (std::size_t k = 0; k < presses; ++k) {
      if (typed_.size() == kLimit) continue;  // full: the key is dropped, not refused
      const std::optional<State> next = step(states_.back(), ch);
      if (!next) {
        out.refused = true;
        continue;
      }
      states_.push_back(*next);
      typed_.push_back(static_cast<char>(ch));
      if (next->stored_char) stored_.push_back(static_cast<char>(ch));
      out.echo.push_back(static_cast<char>(ch));
    }
    if (out.refused)
      out.kind = Outcome::redraw;
    else if (!out.echo.empty())
      out.kind = Outcome::echo;
    return out;
  }

  const std::string& typed() const { return typed_; }
  const std::string& stored() const { return stored_; }
  int value() const { return states_.back().value; }

 private:
  // Where the answer stands with respect to its quotes.
  enum class Quote { nothing_yet, open, closed, bare };
  // How far an unsigned 8-bit answer has got through its grammar.
  enum class Form { empty, zero, decimal, amp, hex_mark, hex, oct_mark, oct };

  struct State {
    Quote quote = Quote::nothing_yet;
    Form form = Form::empty;
    int value = 0;
    int digits = 0;            // digits after &H or &O
    bool stored_char = false;  // the character that led here is stored
  };

  static int digit(unsigned char c, int base) {
    int d = 99;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
  }

  std::optional<State> step(const State& s, unsigned char c) const {
    State n = s;
    n.stored_char = false;
    switch (s.quote) {
      case Quote::closed:
        return std::nullopt;  // nothing may follow the closing quote
      case Quote::nothing_yet:
        if (c == '"') {
          n.quote = Quote::open;
          return n;
        }
        n.quote = Quote::bare;
        break;
      case Quote::open:
        if (c == '"') {
          n.quote = Quote::closed;
          return n;
        }
        break;
      case Quote::bare:
        break;
    }
    if (n.quote == Quote::bare && c == ',') return std::nullopt;  // a second value
    n.stored_char = true;
    if (!number_) return n;

    switch (s.form) {
      case Form::empty:
        if (c == '&') {
          n.form = Form::amp;
        } else if (c == '0') {
          n.form = Form::zero;
        } else if (c >= '1' && c <= '9') {
          n.form = Form::decimal;
          n.value = c - '0';
        } else {
          return std::nullopt;
        }
        return n;
      case Form::zero:
        return std::nullopt;
      case Form::decimal: {
        const int d = digit(c, 10);
        if (d < 0 || s.value * 10 + d > 255) return std::nullopt;
        n.value = s.value * 10 + d;
        return n;
      }
      case Form::amp:
        if (c == 'H' || c == 'h') n.form = Form::hex_mark;
        else if (c == 'O' || c == 'o') n.form = Form::oct_mark;
        else return std::nullopt;
        return n;
      case Form::hex_mark:
      case Form::hex: {
        const int d = digit(c, 16);
        if (d < 0 || s.digits == 2) return std::nullopt;
        n.form = Form::hex;
        n.value = s.value * 16 + d;
        n.digits = s.digits + 1;
        return n;
      }
      case Form::oct_mark:
      case Form::oct: {
        const int d = digit(c, 8);
        if (d < 0 || s.digits == 3 || s.value * 8 + d > 255) return std::nullopt;
        n.form = Form::oct;
        n.value = s.value * 8 + d;
        n.digits = s.digits + 1;
        return n;
      }
    }
    return std::nullopt;
  }

  bool number_;
  std::vector<State> states_;  // states_[i]: after the first i typed characters
  std::string typed_;
  std::string stored_;
};

}  // namespace fuzzmodel
