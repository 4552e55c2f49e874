/*
 * Lays a box out as a grid of character cells with a movable selection, and carries one question
 * at a time between two threads. Each change of selection lays the grid out again, which keeps the
 * drawn marks in step with it. The slot guards box, answer and serial with one mutex: ask() posts
 * the box and sleeps, the front end reads it through pending() and replies through answer(), which
 * wakes the sleeper.
 */
#include "runtime/box.h"

#include <algorithm>

#include "runtime/keys.h"
#include "runtime/program.h"
#include "runtime/text_screen.h"

namespace rt {
namespace {

using namespace box_frame;

constexpr int kMargin = 2;     // spaces between the frame and the text, each side
constexpr int kButtonGap = 3;  // spaces between two buttons
constexpr int kMaxContent = kColumns - 2 * (kMargin + 1);

}  // namespace

BoxModel::BoxModel(const Box& box) : kind_(box.buttons), title_(box.title), lines_(box.lines()) {
  if (kind_ == BoxButtons::yes_no) {
    buttons_ = {{BoxAnswer::yes, "Yes"}, {BoxAnswer::no, "No"}};
  } else {
    buttons_ = {{BoxAnswer::ok, "OK"}};
  }
  // Must be set before lay_out(), which brackets the button whose answer equals it.
  selected_ = buttons_.front().answer;
  lay_out();
}

BoxAnswer BoxModel::key(int code) {
  if (kind_ == BoxButtons::ok) {
    return code == 13 || code == ' ' || code == 'O' || code == 'o' ? BoxAnswer::ok : BoxAnswer::none;
  }
  switch (code) {
    case 'Y':
    case 'y':
      return BoxAnswer::yes;
    case 'N':
    case 'n':
      return BoxAnswer::no;
    case 13:
    case ' ':
      return selected_;
    case 9:
    case kKeyBackTab:
    case kKeyLeft:
    case kKeyRight:
    case kKeyUp:
    case kKeyDown:
      // Two buttons: every move goes to the other one.
      selected_ = selected_ == BoxAnswer::yes ? BoxAnswer::no : BoxAnswer::yes;
      lay_out();
      return BoxAnswer::none;
    default:
      return BoxAnswer::none;  // Escape among them
  }
}

// Relies on the columns stored by lay_out(). A button is hit on its label and one cell at each
// side; the gap between buttons gives none, and a press leaves the selection alone.
BoxAnswer BoxModel::press_at(int row, int col) const {
  if (row != height_ - 2) return BoxAnswer::none;
  for (const Button& button : buttons_) {
    if (col >= button.col && col < button.col + button_width(button)) return button.answer;
  }
  return BoxAnswer::none;
}

int BoxModel::button_width(const Button& button) const { return static_cast<int>(button.label.size()) + 2; }

void BoxModel::lay_out() {
  int buttons = kButtonGap * (static_cast<int>(buttons_.size()) - 1);
  for (const Button& button : buttons_) buttons += button_width(button);
  int content = std::max(static_cast<int>(title_.size()), buttons);
  for (const std::string& line : lines_) content = std::max(content, static_cast<int>(line.size()));
  content = std::min(content, kMaxContent);
  width_ = content + 2 * (kMargin + 1);
  // Six rows besides the text: top frame, title, rule, empty row, buttons, bottom frame. Three
  // lines give height 9, with the buttons on row 7.
  height_ = static_cast<int>(lines_.size()) + 6;
  cells_.assign(static_cast<std::size_t>(width_ * height_), BoxCell{' ', BoxRole::text});

  auto put = [&](int row, int col, std::uint8_t code, BoxRole role) { cells_[row * width_ + col] = {code, role}; };
  auto text = [&](int row, int col, const std::string& s, BoxRole role) {
    // Cut at the content width, so a title or line longer than the cap stays clear of the right
    // margin and frame.
    for (int i = 0; i < static_cast<int>(s.size()) && i < content; ++i) {
      put(row, col + i, static_cast<std::uint8_t>(s[i]), role);
    }
  };
  const int bottom = height_ - 1;
  const int right = width_ - 1;
  for (int c = 1; c < right; ++c) {
    put(0, c, kHorizontal, BoxRole::frame);
    put(1, c, ' ', BoxRole::title);
    put(2, c, kHorizontal, BoxRole::frame);
    put(bottom, c, kHorizontal, BoxRole::frame);
  }
  for (int r = 1; r < bottom; ++r) {
    put(r, 0, kVertical, BoxRole::frame);
    put(r, right, kVertical, BoxRole::frame);
  }
  put(0, 0, kTopLeft, BoxRole::frame);
  put(0, right, kTopRight, BoxRole::frame);
  put(2, 0, kRuleLeft, BoxRole::frame);
  put(2, right, kRuleRight, BoxRole::frame);
  put(bottom, 0, kBottomLeft, BoxRole::frame);
  put(bottom, right, kBottomRight, BoxRole::frame);

  const int left = kMargin + 1;
  text(1, left, title_, BoxRole::title);
  for (std::size_t i = 0; i < lines_.size(); ++i) text(3 + static_cast<int>(i), left, lines_[i], BoxRole::text);
  // With content 25 and Yes/No taking 5 + 3 + 4 = 12, Yes starts at 3 + 6 = 9 and No at 9 + 5 + 3
  // = 17.
  int col = left + (content - buttons) / 2;
  for (Button& button : buttons_) {
    button.col = col;
    const bool chosen = button.answer == selected_;
    const std::string face = chosen ? "[" + button.label + "]" : " " + button.label + " ";
    text(height_ - 2, col, face, chosen ? BoxRole::selected_button : BoxRole::button);
    col += button_width(button) + kButtonGap;
  }
}

std::vector<std::string> Box::lines() const {
  std::vector<std::string> lines;
  // Empty text still gives one empty line, and a trailing newline adds another.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

void BoxSlot::reset() {
  std::lock_guard lock(mutex_);
  box_.reset();
  answer_ = BoxAnswer::none;
}

BoxAnswer BoxSlot::ask(Box box) {
  std::unique_lock lock(mutex_);
  box_ = std::move(box);
  answer_ = BoxAnswer::none;
  ++serial_;
  lock.unlock();
  wake_frontend();
  lock.lock();
  // The condition is tested before sleeping, so an answer given while the mutex was free is not
  // missed.
  changed_.wait(lock, [&] { return answer_ != BoxAnswer::none || keys().stop_requested(); });
  const BoxAnswer answer = answer_;
  // A later answer finds no box and is dropped; the wake-up below lets the front end see that the
  // box is gone.
  box_.reset();
  lock.unlock();
  wake_frontend();
  return answer;
}

std::optional<Box> BoxSlot::pending(std::uint64_t* serial) const {
  std::lock_guard lock(mutex_);
  if (serial) *serial = serial_;
  // An answered box is hidden at once, even before ask() has woken to remove it.
  if (box_ && answer_ == BoxAnswer::none) return box_;
  return std::nullopt;
}

void BoxSlot::answer(BoxAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    if (!box_) return;
    answer_ = answer;
  }
  changed_.notify_all();
}

// The stop request is not a field under this mutex, so it must be made before this call. Passing
// through the lock keeps the notification from falling between ask()'s test of its condition and
// its sleep, where it would be lost.
void BoxSlot::wake() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

BoxSlot& boxes() {
  static BoxSlot instance;
  return instance;
}

}  // namespace rt
