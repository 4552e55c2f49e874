// The terminal front end: the 80x25 text screen drawn with ncurses at the top
// left of the terminal, keys read from it, the boxes drawn over the screen and
// answered from the keyboard, and the window title sent as the terminal's
// title. The main thread sleeps in poll() on the terminal and the wake pipe, so
// an idle run costs nothing.
//
// The stop signals and SIGWINCH only poke the pipe; the loop turns them into
// requests and returns normally, so the destructor puts the terminal back. A
// signal that ends the process at once puts it back through the restore hook.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <termcap.h>

#include "frontends/frontend.h"
#include "frontends/signals.h"
#include "runtime/box.h"
#include "runtime/codepage.h"
#include "runtime/keys.h"
#include "runtime/program.h"
#include "runtime/text_screen.h"

namespace fe {
namespace {

constexpr int kCtrlC = 3;   // Ctrl+Break: raw mode delivers Ctrl+C as a byte
constexpr int kCtrlS = 19;  // the Pause key
// How long the rest of a character begun may take to come, as curses waits
// for the rest of a key's sequence.
constexpr int kRestOfCharacterMs = 50;

// The 25 rows of the screen fit in 24 by showing the ones that hold the cursor.
constexpr int kMinimumRows = rt::kRows - 1;

// What the keypad sends in its application mode, which keypad_xmit sets on
// most terminals, and what it types. The terminfo entries of screen and tmux
// name none of it, and xterm's names some as keypad corners that type nothing;
// each is taught to curses under a code of its own from kKeypadCode on.
struct KeypadKey {
  const char* sequence;
  char typed;
};
constexpr KeypadKey kKeypadKeys[] = {
    {"\033OM", '\r'},  // Enter
    {"\033Op", '0'}, {"\033Oq", '1'}, {"\033Or", '2'}, {"\033Os", '3'}, {"\033Ot", '4'},
    {"\033Ou", '5'}, {"\033Ov", '6'}, {"\033Ow", '7'}, {"\033Ox", '8'}, {"\033Oy", '9'},
    {"\033Oj", '*'}, {"\033Ok", '+'}, {"\033Ol", ','}, {"\033Om", '-'}, {"\033On", '.'},
    {"\033Oo", '/'}, {"\033OX", '='},
};
constexpr int kKeypadCode = KEY_MAX + 1;
constexpr int kKeypadKeyCount = static_cast<int>(sizeof kKeypadKeys / sizeof kKeypadKeys[0]);

// The terminal's own title is kept on its stack of titles before the first
// one is sent, and taken back from there at the end.
constexpr std::string_view kPushTitle = "\033[22;0t";
constexpr std::string_view kPopTitle = "\033[23;0t";

// Writes `bytes` to the terminal, as much of them as it takes: all, unless it
// has gone. Async-signal-safe, so the restore hook writes with it too.
void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(1, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the terminal is gone
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// One screen cell. A glyph this locale cannot show takes one column as '?', so
// the grid stays in place and no byte of the screen reaches the terminal raw.
void put_glyph(int row, int col, char32_t glyph, attr_t attributes = A_NORMAL) {
  wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  if (::wcwidth(text[0]) != 1) text[0] = L'?';
  cchar_t cell;
  setcchar(&cell, text, attributes, 0, nullptr);
  mvadd_wch(row, col, &cell);
}

// What puts the terminal back when the process must end at once: the modes it
// had before curses, and the strings that undo what this front end sends.
// Made ready before the terminal is changed, and read by the hook only.
struct RestoreHookData {
  termios modes{};
  bool have_modes = false;
  char undo[512] = {};
  std::size_t undo_length = 0;
  std::atomic<bool> title_pushed{false};
  // Where the screen stays after the program (no alternate screen): the way
  // to the start of a fresh row below it, kept up to the terminal's size.
  char to_fresh_row[64] = {};
  std::atomic<std::size_t> to_fresh_row_length{0};
} hook_data;

// The restore hook: async-signal-safe, so it may run from anywhere.
void restore_terminal_at_once() {
  write_all({hook_data.undo, hook_data.undo_length});
  write_all({hook_data.to_fresh_row, hook_data.to_fresh_row_length.load()});
  if (hook_data.title_pushed.load()) write_all(kPopTitle);
  if (hook_data.have_modes) ::tcsetattr(1, TCSANOW, &hook_data.modes);
}

// A terminfo string as the terminal takes it: its "$<5>" paddings are delays
// for the terminal library to make, which the hook writes without.
std::string without_padding(const char* text) {
  std::string out;
  for (const char* at = text; *at; ++at) {
    if (at[0] == '$' && at[1] == '<') {
      if (const char* end = std::strchr(at, '>')) {
        at = end;
        continue;
      }
    }
    out += *at;
  }
  return out;
}

// True when the terminal has the string for `capability`.
bool has_string(const char* capability) {
  const char* text = tigetstr(capability);
  return text && text != reinterpret_cast<char*>(-1) && *text;
}

// Adds the terminal's string for `capability`, if it has one, to the undo.
void add_undo(const char* capability) {
  if (!has_string(capability)) return;
  const std::string bytes = without_padding(tigetstr(capability));
  if (hook_data.undo_length + bytes.size() > sizeof hook_data.undo) return;
  std::memcpy(hook_data.undo + hook_data.undo_length, bytes.data(), bytes.size());
  hook_data.undo_length += bytes.size();
}

// True when the terminal has no alternate screen to leave at the end, so that
// what was drawn stays after the program.
bool screen_stays() { return !has_string("rmcup"); }

// Makes the hook's way to a fresh row below the screen fit the terminal's
// present size, on a terminal whose screen stays after the program; the hook
// may run any time.
void note_last_row() {
  if (!screen_stays()) return;
  const char* move = tiparm(tigetstr("cup"), LINES - 1, 0);
  if (!move) return;
  const std::string bytes = without_padding(move) + "\r\n";
  if (bytes.size() > sizeof hook_data.to_fresh_row) return;
  hook_data.to_fresh_row_length = 0;
  std::memcpy(hook_data.to_fresh_row, bytes.data(), bytes.size());
  hook_data.to_fresh_row_length = bytes.size();
}

// `text`'s words in rows of at most `width` columns; a word wider than a row
// is cut at the row's end.
std::vector<std::string> wrap_words(const std::string& text, std::size_t width) {
  std::vector<std::string> rows;
  std::string row;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    for (; word.size() > width; word.erase(0, width)) {
      if (!row.empty()) rows.push_back(std::move(row));
      row.clear();
      rows.push_back(word.substr(0, width));
    }
    if (!row.empty() && row.size() + 1 + word.size() > width) {
      rows.push_back(std::move(row));
      row.clear();
    }
    if (!row.empty()) row += ' ';
    row += word;
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

class TerminalFrontend : public Frontend {
 public:
  ~TerminalFrontend() override {
    if (!started_) return;
    rt::set_restore_hook(nullptr);
    curs_set(1);
    endwin();
    // Where the screen stays, endwin leaves the cursor at the start of its last
    // row, so what comes next would be written over that row.
    if (screen_stays()) write_all("\r\n");
    // Back to the title the terminal had before, where it keeps a stack of them.
    if (title_sent_) write_all(kPopTitle);
  }

  std::string prepare() override {
    if (std::string why = wake_.failure(); !why.empty()) return why;
    std::setlocale(LC_ALL, "");
    if (std::string why = unusable_type(); !why.empty()) return why;
    hook_data.have_modes = ::tcgetattr(1, &hook_data.modes) == 0;
    // The terminal's own size, not a COLUMNS and LINES that a shell exported
    // for another size; a resize asks the terminal again as well.
    use_env(FALSE);
    use_tioctl(TRUE);
    // initscr would end the process on a terminal type it does not know.
    if (!newterm(nullptr, stdout, stdin)) {
      return std::string("this terminal (TERM=") + std::getenv("TERM") + ") cannot be used";
    }
    for (const char* capability : {"sgr0", "rmkx", "rmcup", "cnorm"}) add_undo(capability);
    note_last_row();
    rt::set_restore_hook(restore_terminal_at_once);
    started_ = true;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    for (int i = 0; i < kKeypadKeyCount; ++i) {
      define_key(kKeypadKeys[i].sequence, 0);  // whatever terminfo made of it
      define_key(kKeypadKeys[i].sequence, kKeypadCode + i);
    }
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    // After newterm, which puts in handlers of its own that would end the
    // process at once.
    catch_signals(wake_, {SIGINT, SIGTERM, SIGHUP, SIGWINCH});
    rt::set_frontend_wake([&pipe = wake_] { pipe.poke(); });
    return {};
  }

  void run() override {
    for (;;) {
      rt::frontend_awake();
      if (take_signals()) rt::keys().request_stop();
      if (rt::program_over()) break;
      // Looked at before the keys are read, so that its answer covers them.
      const std::uint64_t drain = rt::keys().drain_request();
      sync_box();
      read_keys();
      if (drain) {
        // Whatever the system still holds for the terminal goes in too.
        int queued = 0;
        while (!input_gone_ && ::ioctl(0, FIONREAD, &queued) == 0 && queued > 0 && read_keys()) {
        }
        rt::keys().drained(drain);
      }
      if (rt::program_over()) break;
      sync_box();
      draw();
      wait();
    }
  }

 private:
  // Why the terminal cannot be used, said before anything is drawn: TERM
  // names no terminal type this system knows, or one that cannot put the
  // cursor where it is wanted; nothing when it can be used.
  static std::string unusable_type() {
    const char* type = std::getenv("TERM");
    if (!type || !*type) return "TERM is not set, so this terminal cannot be used";
    const int found = tgetent(nullptr, type);
    if (found == 0) return std::string("the terminal type TERM=") + type + " is unknown here (no terminfo entry)";
    if (found != 1) return {};  // no terminfo at all: newterm fails
    char space[1024];
    char* area = space;
    if (tgetstr("cm", &area)) return {};
    return std::string("this terminal (TERM=") + type + ") cannot move its cursor, which the text window needs";
  }

  // Too small for the screen: a notice instead, and no keys are taken.
  static bool refused() { return LINES < kMinimumRows || COLS < rt::kColumns; }

  // Handles a resize; true when a close or interrupt signal came.
  bool take_signals() {
    bool stop = false;
    while (const int number = taken_signal()) {
      if (number == SIGWINCH) {
        winsize size{};
        if (::ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
          resizeterm(size.ws_row, size.ws_col);
          note_last_row();
        }
        clearok(curscr, TRUE);
        dirty_ = true;
      } else {
        stop = true;
      }
    }
    return stop;
  }

  void wait() {
    pollfd fds[2] = {{wake_.read_end(), POLLIN, 0}, {0, POLLIN, 0}};
    const int count = input_gone_ ? 1 : 2;
    // After a stop, no longer than its grace. A signal or the grace's end: the loop looks.
    if (::poll(fds, count, rt::stop_grace_left()) <= 0) return;
    if (fds[0].revents) wake_.drain();
    if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      terminal_gone();
    } else if (count == 2 && (fds[1].revents & POLLIN)) {
      input_ready_ = true;
    }
  }

  void terminal_gone() {
    if (input_gone_) return;
    input_gone_ = true;
    rt::keys().request_stop();
  }

  // Takes every key the terminal has now; true when it took any. Curses reads
  // the bytes and knows the terminal's key sequences; the characters are
  // decoded here, so that a byte UTF-8 cannot decode is one key that types
  // nothing, and the bytes after it count as ever.
  bool read_keys() {
    if (input_gone_) return false;
    bool any = false;
    for (;;) {
      int value = wgetch(stdscr);
      if (value == ERR && decoder_.pending()) {
        wtimeout(stdscr, kRestOfCharacterMs);
        value = wgetch(stdscr);
        wtimeout(stdscr, 0);
      }
      if (value == ERR) break;
      any = true;
      if (value > 0xFF) {
        if (const auto lost = decoder_.cut_short()) character(*lost);
        special_key(value);
        continue;
      }
      const auto byte = static_cast<std::uint8_t>(value);
      if (const auto lost = decoder_.cut_short_by(byte)) character(*lost);
      if (const auto ch = decoder_.feed(byte)) character(*ch);
    }
    if (const auto lost = decoder_.cut_short()) character(*lost);
    // Ready, and nothing came: the terminal's end or an error, which is all its
    // reads give from now on (what a box flushed meanwhile is not counted).
    if (input_ready_ && !any) terminal_gone();
    input_ready_ = false;
    return any;
  }

  void special_key(int code) {
    if (code == KEY_RESIZE) {
      dirty_ = true;
      return;
    }
    if (refused()) return;
    if (code >= kKeypadCode && code < kKeypadCode + kKeypadKeyCount) {
      const char typed = kKeypadKeys[code - kKeypadCode].typed;
      return typed == '\r' ? key(13) : character(static_cast<char32_t>(typed));
    }
    switch (code) {
      case KEY_ENTER:
        return key(13);
      case KEY_BACKSPACE:
        return key(8);
      case KEY_LEFT:
        return key(rt::kKeyLeft);
      case KEY_RIGHT:
        return key(rt::kKeyRight);
      case KEY_UP:
        return key(rt::kKeyUp);
      case KEY_DOWN:
        return key(rt::kKeyDown);
      case KEY_BTAB:
        return key(rt::kKeyBackTab);
      default:
        return key(rt::kNoCharacter);
    }
  }

  void character(char32_t ch) {
    if (ch == kCtrlC) return rt::keys().request_stop();
    if (refused()) return;
    if (ch == kCtrlS) {
      if (!sync_box() && !box_) rt::keys().press_pause();
      return;
    }
    int code = rt::kNoCharacter;
    if (ch == 127 || ch == 8) {
      code = 8;  // what terminals send for Backspace
    } else if (const auto mapped = rt::cp437_from_unicode(ch)) {
      code = *mapped;
    }
    key(code);
  }

  // A key (a character code or one of the box's rt::kKey codes) for the box
  // when one shows, else for the key buffer.
  void key(int code) {
    // A box posted since the last look takes no key that came before it.
    if (sync_box()) return;
    if (box_) {
      const rt::BoxAnswer answer = box_->key(code);
      dirty_ = true;
      if (answer != rt::BoxAnswer::none) {
        rt::boxes().answer(answer);
        box_.reset();
      }
      return;
    }
    rt::keys().press(code);
  }

  // Follows the box slot; true when a new box has just appeared, whose
  // typeahead is then thrown away.
  bool sync_box() {
    std::uint64_t serial = 0;
    auto box = rt::boxes().pending(&serial);
    if (!box) {
      if (box_) {
        box_.reset();
        dirty_ = true;
      }
      return false;
    }
    if (box_ && serial == box_serial_) return false;
    const bool fresh = serial != box_serial_;
    box_.emplace(*box);
    box_serial_ = serial;
    dirty_ = true;
    if (!fresh) return false;  // answered meanwhile by nobody: the same box again
    flushinp();
    decoder_ = rt::Utf8Decoder{};
    input_ready_ = false;  // what the last wait found ready has gone with it
    return true;
  }

  void draw() {
    const std::uint64_t changes = rt::screen().changes();
    if (!dirty_ && changes == drawn_changes_) return;
    dirty_ = false;
    drawn_changes_ = changes;
    const rt::ScreenState state = rt::screen().view();
    send_title(rt::screen().title());

    bool cursor = false;
    erase();
    if (refused()) {
      char notice[96];
      std::snprintf(notice, sizeof notice, "morvel needs a terminal of at least %dx%d (this one is %dx%d)",
                    rt::kColumns, kMinimumRows, COLS, LINES);
      // Wrapped, so that a narrow terminal still shows all of it; a low one
      // shows the rows it has.
      const std::vector<std::string> rows = wrap_words(notice, static_cast<std::size_t>(std::max(COLS, 1)));
      for (int r = 0; r < LINES && r < static_cast<int>(rows.size()); ++r) mvaddnstr(r, 0, rows[r].c_str(), COLS);
    } else {
      const int rows_shown = std::min(LINES, rt::kRows);
      const int first = rt::first_row_shown(state.row, rows_shown);
      for (int r = 0; r < rows_shown; ++r) {
        for (int c = 0; c < rt::kColumns; ++c) put_glyph(r, c, rt::cp437_glyph(state.at(first + r, c)));
      }
      if (box_) {
        draw_box(*box_, rows_shown);
      } else {
        cursor = state.cursor_visible;
        move(state.row - first, std::min(state.col, rt::kColumns - 1));
      }
    }
    if (cursor != cursor_shown_) {
      curs_set(cursor ? 1 : 0);
      cursor_shown_ = cursor;
    }
    refresh();
    // After ncurses has written its part, so the two never interleave.
    if (!pending_title_.empty()) {
      write_all(pending_title_);
      pending_title_.clear();
    }
  }

  void send_title(const std::string& title) {
    if (title_sent_ && title == title_) return;
    std::string text;
    for (const char byte : title) {
      const auto code = static_cast<std::uint8_t>(byte);
      if (code < 32 || code == 127) continue;  // no control characters in an escape sequence
      rt::append_utf8(text, rt::cp437_glyph(code));
    }
    if (!title_sent_) {
      pending_title_ = kPushTitle;
      hook_data.title_pushed = true;
    }
    pending_title_ += "\033]0;" + text + "\007";
    title_ = title;
    title_sent_ = true;
  }

  // The box's cells over the middle of the `rows` rows shown: the frame in
  // the terminal's line characters, the selected button in reverse.
  void draw_box(const rt::BoxModel& box, int rows) {
    const int top = box.top_in(rows);
    const int left = box.left_in(rt::kColumns);
    for (int r = 0; r < box.height() && top + r < rows; ++r) {
      for (int c = 0; c < box.width(); ++c) {
        const rt::BoxCell& cell = box.at(r, c);
        if (cell.role == rt::BoxRole::frame) {
          mvaddch(top + r, left + c, frame_character(cell.code));
        } else {
          put_glyph(top + r, left + c, rt::cp437_glyph(cell.code),
                    cell.role == rt::BoxRole::selected_button ? A_REVERSE : A_NORMAL);
        }
      }
    }
  }

  // The line characters every terminal can draw, whatever its locale.
  static chtype frame_character(std::uint8_t code) {
    namespace line = rt::box_frame;
    switch (code) {
      case line::kTopLeft: return ACS_ULCORNER;
      case line::kTopRight: return ACS_URCORNER;
      case line::kBottomLeft: return ACS_LLCORNER;
      case line::kBottomRight: return ACS_LRCORNER;
      case line::kRuleLeft: return ACS_LTEE;
      case line::kRuleRight: return ACS_RTEE;
      case line::kVertical: return ACS_VLINE;
      case line::kHorizontal:
      default: return ACS_HLINE;
    }
  }

  // The program thread may poke it after this front end has gone, when a stop
  // ends the process without that thread: the pipe outlives the front end.
  WakePipe& wake_ = wake_pipe();
  bool started_ = false;
  bool dirty_ = true;
  std::uint64_t drawn_changes_ = 0;
  bool cursor_shown_ = false;

  std::string title_;
  bool title_sent_ = false;
  std::string pending_title_;

  std::optional<rt::BoxModel> box_;
  std::uint64_t box_serial_ = 0;

  bool input_ready_ = false;
  bool input_gone_ = false;
  rt::Utf8Decoder decoder_;
};

}  // namespace

std::unique_ptr<Frontend> make_terminal_frontend() { return std::make_unique<TerminalFrontend>(); }

}  // namespace fe
