// The box as every front end shows it: the slot through which the program
// thread asks for one, and a model that takes keys and mouse presses and gives
// the answer, the selection and the layout as cells. The front ends only place
// the cells and feed the keys, so the box's rules are written once, here.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rt {

enum class BoxButtons { yes_no, ok };
enum class BoxAnswer { none, yes, no, ok };

struct Box {
  BoxButtons buttons = BoxButtons::ok;
  std::string title;
  std::string text;  // lines separated by '\n'

  // The text's lines: a box shows each on a line of its own.
  std::vector<std::string> lines() const;
};

// Code page 437's single-line characters, of which the frame is made; a front
// end with line characters of its own draws these codes with them.
namespace box_frame {
inline constexpr std::uint8_t kHorizontal = 0xC4;
inline constexpr std::uint8_t kVertical = 0xB3;
inline constexpr std::uint8_t kTopLeft = 0xDA;
inline constexpr std::uint8_t kTopRight = 0xBF;
inline constexpr std::uint8_t kBottomLeft = 0xC0;
inline constexpr std::uint8_t kBottomRight = 0xD9;
inline constexpr std::uint8_t kRuleLeft = 0xC3;  // where the rule under the title meets the frame
inline constexpr std::uint8_t kRuleRight = 0xB4;
}  // namespace box_frame

// What a cell of the box is, for the front end's colours or attributes.
enum class BoxRole : std::uint8_t { frame, title, text, button, selected_button };

struct BoxCell {
  std::uint8_t code = ' ';  // code page 437
  BoxRole role = BoxRole::text;
  bool operator==(const BoxCell&) const = default;
};

class BoxModel {
 public:
  explicit BoxModel(const Box& box);

  // One key (a character code or one of the kKey codes): the answer when it
  // presses a button, BoxAnswer::none otherwise. Y answers Yes and N No (either
  // case); Tab, Shift+Tab and the arrows move the selection; Return and Space
  // press the selected button (Yes at first); an OK box takes Return, Space and
  // O. Escape does nothing: a box needs a button, and No ends the program.
  BoxAnswer key(int code);
  // A mouse press on the cell at `row`, `col` of the box (0-based): the
  // answer of the button there, BoxAnswer::none anywhere else.
  BoxAnswer press_at(int row, int col) const;
  BoxAnswer selected() const { return selected_; }

  // The layout: a frame holding the title (whole), a rule, the text's lines,
  // an empty row and the buttons, the selected one marked "[Yes]".
  int width() const { return width_; }
  int height() const { return height_; }
  const BoxCell& at(int row, int col) const { return cells_[row * width_ + col]; }
  // Where the box stands, centred, in a field of `rows` by `columns` cells.
  int top_in(int rows) const { return rows > height_ ? (rows - height_) / 2 : 0; }
  int left_in(int columns) const { return columns > width_ ? (columns - width_) / 2 : 0; }

 private:
  struct Button {
    BoxAnswer answer;
    std::string label;
    int col = 0;  // where its face begins
  };
  void lay_out();
  int button_width(const Button& button) const;

  BoxButtons kind_;
  std::string title_;
  std::vector<std::string> lines_;
  std::vector<Button> buttons_;
  BoxAnswer selected_;
  int width_ = 0;
  int height_ = 0;
  std::vector<BoxCell> cells_;
};

// One box at a time, asked for by the program thread and shown by the front end.
class BoxSlot {
 public:
  void reset();
  // Waits for the answer; BoxAnswer::none when a stop is requested meanwhile.
  BoxAnswer ask(Box box);
  // The front end's side: the box to show, if any, with a serial number that
  // changes with each new box; and its answer.
  std::optional<Box> pending(std::uint64_t* serial = nullptr) const;
  void answer(BoxAnswer answer);
  // Lets a waiting ask() look at the stop request again.
  void wake();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Box> box_;
  BoxAnswer answer_ = BoxAnswer::none;
  std::uint64_t serial_ = 0;
};

BoxSlot& boxes();

}  // namespace rt
