// The window front end: an SDL2 window of 640 by 400 pixels that shows the
// 80 by 25 text screen in the 8x16 code page 437 font, takes keys and the close
// request, and shows the boxes as message boxes of the desktop (or, where the
// desktop cannot show one, drawn over the text screen).
//
// The main thread sleeps in SDL_WaitEvent. The program thread wakes it with a
// user event; a caught signal reaches it through a small watcher thread that
// turns the signal pipe into the same user event. Nothing polls.
#include <SDL.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends/frontend.h"
#include "frontends/signals.h"
#include "runtime/codepage.h"
#include "runtime/errors.h"
#include "runtime/keys.h"
#include "runtime/program.h"
#include "runtime/text_screen.h"

namespace fe {
namespace {

static const unsigned char font8x16[256][16] = {
#include "font8x16.inc"
};

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kWidth = rt::kColumns * kCellWidth;   // 640
constexpr int kHeight = rt::kRows * kCellHeight;    // 400
constexpr std::uint32_t kGrey = 0xFFAAAAAA;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// The wake-up from other threads. The program thread may call it after the
// front end has begun to close, so it only pushes while `accepting`, and the
// destructor waits for a push under way before SDL goes.
std::atomic<bool> accepting{false};
std::atomic<int> pushing{0};
std::atomic<bool> wake_queued{false};
std::uint32_t wake_type = 0;

void push_wake() {
  pushing.fetch_add(1);
  // One wake-up in the queue is enough; a flood would fill SDL's queue.
  if (accepting.load() && !wake_queued.exchange(true)) {
    SDL_Event event{};
    event.type = wake_type;
    if (SDL_PushEvent(&event) != 1) wake_queued = false;
  }
  pushing.fetch_sub(1);
}

// While the desktop's message box shows, the main thread waits inside SDL for
// the child process that SDL runs the box in. A stop signal then ends that
// child, so that the main thread gets back and the run can end.
std::atomic<bool> native_box_up{false};

void end_box_children() {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) continue;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!got) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
    const char* after = std::strrchr(line, ')');
    char state = 0;
    int parent = 0;
    if (after && std::sscanf(after + 1, " %c %d", &state, &parent) == 2 && parent == self) {
      ::kill(pid, SIGKILL);  // it inherited our handlers, which would only note a SIGTERM
    }
  }
  ::closedir(proc);
}

// One cell as it is drawn: a code and its colours.
struct Cell {
  std::uint8_t code = ' ';
  std::uint32_t fg = kGrey;
  std::uint32_t bg = kBlack;
};

// The box drawn over the screen where the desktop cannot show one.
struct DrawnBox {
  rt::Box box;
  bool yes_selected = true;
};

class WindowFrontend : public Frontend {
 public:
  ~WindowFrontend() override {
    accepting = false;
    while (pushing.load() != 0) std::this_thread::yield();
    if (watcher_.joinable()) {
      watcher_quit_ = true;
      wake_pipe_.poke();
      watcher_.join();
    }
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  bool open() {
    // The front end catches the stop signals itself (below).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_ClearError();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    // Only a driver that puts the window on a desktop will do.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
      SDL_SetError("no desktop display (video driver %s)", driver ? driver : "none");
      return false;
    }
    window_ = SDL_CreateWindow("morvel.exe", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                               SDL_WINDOW_SHOWN);
    if (!window_) return false;
    // A picture that changes only with the text needs no graphics card, and a
    // GL driver brings threads and memory of its own: SDL's own renderer
    // first, drawing straight into the window (unless the user asks otherwise).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return false;
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    if (!texture_) return false;
    wake_type = SDL_RegisterEvents(1);
    if (wake_type == static_cast<std::uint32_t>(-1)) return false;
    SDL_StartTextInput();
    return true;
  }

  void prepare() override {
    accepting = true;
    rt::set_frontend_wake(push_wake);
    catch_signals(wake_pipe_, {SIGINT, SIGTERM, SIGHUP});
    watcher_ = std::thread([this] { watch_signals(); });
  }

  void run() override {
    for (;;) {
      if (taken_signal()) rt::keys().request_stop();
      if (rt::program_done()) break;
      if (const std::uint64_t drain = rt::keys().drain_request()) {
        // Every key the window system holds now goes in before the flush.
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle(event);
        rt::keys().drained(drain);
      }
      serve_boxes();
      if (rt::program_done()) continue;
      refresh();
      SDL_Event event;
      if (!SDL_WaitEvent(&event)) {
        // The event system failed: nothing can reach the program any more.
        rt::keys().request_stop();
        continue;
      }
      handle(event);
      while (SDL_PollEvent(&event)) handle(event);
    }
  }

 private:
  // Turns each poke of the signal pipe into a wake-up of the main loop.
  void watch_signals() {
    // Signals are handled on the main thread's side; this thread only relays.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    while (!watcher_quit_) {
      pollfd fd{wake_pipe_.fd(), POLLIN, 0};
      if (::poll(&fd, 1, -1) <= 0) continue;
      wake_pipe_.drain();
      if (watcher_quit_) break;
      if (native_box_up.load() && taken_signal()) {
        // The main thread is held inside the message box: stop from here, and
        // end the box (again a little later, should it not have started yet).
        rt::keys().request_stop();
        while (native_box_up.load() && !watcher_quit_) {
          end_box_children();
          pollfd again{wake_pipe_.fd(), POLLIN, 0};
          ::poll(&again, 1, 100);
        }
      }
      push_wake();
    }
  }

  void handle(const SDL_Event& event) {
    if (event.type == wake_type) {
      wake_queued = false;
      return;
    }
    switch (event.type) {
      case SDL_QUIT:
        rt::keys().request_stop();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) rt::keys().request_stop();
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
            event.window.event == SDL_WINDOWEVENT_RESTORED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          present_needed_ = true;
        }
        break;
      case SDL_TEXTINPUT:
        typed_text(event.text.text);
        break;
      case SDL_KEYDOWN:
        key_down(event.key.keysym);
        break;
      default:
        break;
    }
  }

  void typed_text(const char* text) {
    rt::Utf8Decoder decoder;
    for (const char* p = text; *p; ++p) {
      const auto ch = decoder.feed(static_cast<std::uint8_t>(*p));
      if (!ch) continue;
      const auto code = rt::cp437_from_unicode(*ch);
      key(code ? int{*code} : rt::kNoCharacter);
    }
  }

  // Keys that give no text: the ones that make an entry of their own, the
  // requests, and nothing for the rest (a typed character comes as text).
  void key_down(const SDL_Keysym& keysym) {
    const bool ctrl = (keysym.mod & KMOD_CTRL) != 0;
    const bool alt = (keysym.mod & KMOD_ALT) != 0;
    switch (keysym.sym) {
      case SDLK_F4:
        // Alt+F4 is the close request; a window manager turns it into one, and
        // without one it arrives here.
        if (alt) return rt::keys().request_stop();
        return key(rt::kNoCharacter);
      case SDLK_PAUSE:
        if (ctrl) return rt::keys().request_stop();  // Ctrl+Break
        if (drawn_box_) return;
        return rt::keys().press_pause();
      case SDLK_CANCEL:
        return rt::keys().request_stop();
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        return key(13);
      case SDLK_BACKSPACE:
        return key(8);
      case SDLK_TAB:
        return key(9);
      case SDLK_ESCAPE:
        return key(27);
      case SDLK_UP:
      case SDLK_DOWN:
      case SDLK_LEFT:
      case SDLK_RIGHT:
      case SDLK_F1:
      case SDLK_F2:
      case SDLK_F3:
      case SDLK_F5:
      case SDLK_F6:
      case SDLK_F7:
      case SDLK_F8:
      case SDLK_F9:
      case SDLK_F10:
      case SDLK_F11:
      case SDLK_F12:
      case SDLK_INSERT:
      case SDLK_DELETE:
      case SDLK_HOME:
      case SDLK_END:
      case SDLK_PAGEUP:
      case SDLK_PAGEDOWN:
        return key(rt::kNoCharacter, keysym.sym);
      default:
        break;
    }
    // The keypad's editing and cursor keys, with Num Lock off, type nothing.
    if (!(keysym.mod & KMOD_NUM)) {
      switch (keysym.sym) {
        case SDLK_KP_0:
        case SDLK_KP_1:
        case SDLK_KP_2:
        case SDLK_KP_3:
        case SDLK_KP_4:
        case SDLK_KP_6:
        case SDLK_KP_7:
        case SDLK_KP_8:
        case SDLK_KP_9:
        case SDLK_KP_PERIOD:
          return key(rt::kNoCharacter, keysym.sym);
        default:
          break;
      }
    }
  }

  // A key press: to the drawn box while it shows, else into the key buffer.
  void key(int code, SDL_Keycode sym = 0) {
    if (drawn_box_) return box_key(code, sym);
    rt::keys().press(code);
  }

  void box_key(int code, SDL_Keycode sym) {
    DrawnBox& drawn = *drawn_box_;
    const bool yes_no = drawn.box.buttons == rt::BoxButtons::yes_no;
    if (!yes_no) {
      if (code == 13 || code == 27 || code == ' ' || code == 'o' || code == 'O') answer_drawn(rt::BoxAnswer::ok);
      return;
    }
    if (code == 'y' || code == 'Y') return answer_drawn(rt::BoxAnswer::yes);
    if (code == 'n' || code == 'N' || code == 27) return answer_drawn(rt::BoxAnswer::no);
    if (code == 13 || code == ' ') return answer_drawn(drawn.yes_selected ? rt::BoxAnswer::yes : rt::BoxAnswer::no);
    if (code == 9 || sym == SDLK_LEFT || sym == SDLK_RIGHT || sym == SDLK_UP || sym == SDLK_DOWN ||
        sym == SDLK_KP_4 || sym == SDLK_KP_6) {
      drawn.yes_selected = !drawn.yes_selected;
      redraw_needed_ = true;
    }
  }

  void answer_drawn(rt::BoxAnswer answer) {
    drawn_box_.reset();
    redraw_needed_ = true;
    rt::boxes().answer(answer);
  }

  // Shows a box asked for since the last look, and forgets one that went away.
  void serve_boxes() {
    std::uint64_t serial = 0;
    const auto box = rt::boxes().pending(&serial);
    if (!box) {
      if (drawn_box_) {
        drawn_box_.reset();
        redraw_needed_ = true;
      }
      return;
    }
    if (serial == shown_box_) return;
    shown_box_ = serial;
    // Whatever the queue holds was pressed before the box: it goes where it
    // went before, into the key buffer.
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event);
    if (rt::keys().stop_requested()) return;
    refresh();
    if (const auto answer = show_native(*box)) {
      if (*answer != rt::BoxAnswer::none) rt::boxes().answer(*answer);
      // Keys typed at the text window while the box showed go nowhere.
      SDL_PumpEvents();
      SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
      present_needed_ = true;
    } else {
      drawn_box_ = DrawnBox{*box, true};
      redraw_needed_ = true;
    }
  }

  // The desktop's message box; nothing when it cannot be shown.
  std::optional<rt::BoxAnswer> show_native(const rt::Box& box) {
    const std::string title = rt::glyphs_to_utf8(box.title);
    // Line by line: the line ends are no glyphs.
    std::string text;
    const std::vector<std::string> lines = box.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + rt::glyphs_to_utf8(lines[i]);
    const SDL_MessageBoxButtonData yes_no[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    const SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "OK"},
    };
    const bool is_yes_no = box.buttons == rt::BoxButtons::yes_no;
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_ERROR | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    data.window = window_;
    data.title = title.c_str();
    data.message = text.c_str();
    data.numbuttons = is_yes_no ? 2 : 1;
    data.buttons = is_yes_no ? yes_no : ok;
    int pressed = -1;
    native_box_up = true;
    const int shown = SDL_ShowMessageBox(&data, &pressed);
    native_box_up = false;
    if (rt::keys().stop_requested()) return rt::BoxAnswer::none;  // ended by a stop signal
    if (shown != 0) return std::nullopt;
    if (!is_yes_no) return rt::BoxAnswer::ok;
    // Closing the box without a button is its Escape: No.
    return pressed == 1 ? rt::BoxAnswer::yes : rt::BoxAnswer::no;
  }

  // Brings the title and the picture up to date.
  void refresh() {
    const std::uint64_t changes = rt::screen().changes();
    if (changes != drawn_changes_ || redraw_needed_) {
      drawn_changes_ = changes;
      redraw_needed_ = false;
      const std::string title = rt::glyphs_to_utf8(rt::screen().title());
      if (title != shown_title_) {
        shown_title_ = title;
        SDL_SetWindowTitle(window_, title.c_str());
      }
      compose(rt::screen().view());
      present_needed_ = true;
    }
    if (present_needed_) {
      present_needed_ = false;
      SDL_RenderClear(renderer_);
      SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
      SDL_RenderPresent(renderer_);
    }
  }

  void compose(const rt::ScreenState& state) {
    std::vector<Cell> cells(rt::kColumns * rt::kRows);
    for (int i = 0; i < rt::kColumns * rt::kRows; ++i) cells[i].code = state.cells[i];
    if (drawn_box_) overlay_box(cells, *drawn_box_);

    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
    auto* base = static_cast<std::uint8_t*>(pixels);
    for (int r = 0; r < rt::kRows; ++r) {
      for (int c = 0; c < rt::kColumns; ++c) {
        const Cell& cell = cells[r * rt::kColumns + c];
        const unsigned char* glyph = font8x16[cell.code];
        for (int y = 0; y < kCellHeight; ++y) {
          auto* line = reinterpret_cast<std::uint32_t*>(base + (r * kCellHeight + y) * pitch) + c * kCellWidth;
          const unsigned bits = glyph[y];
          for (int x = 0; x < kCellWidth; ++x) line[x] = (bits & (0x80u >> x)) ? cell.fg : cell.bg;
        }
      }
    }
    if (state.cursor_visible && !drawn_box_) {
      // An underline of the cell; held at the right edge it stays in the last column.
      const int r = std::clamp(state.row, 0, rt::kRows - 1);
      const int c = std::clamp(state.col, 0, rt::kColumns - 1);
      const std::uint32_t colour = cells[r * rt::kColumns + c].fg;
      for (int y = 14; y < kCellHeight; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(base + (r * kCellHeight + y) * pitch) + c * kCellWidth;
        for (int x = 0; x < kCellWidth; ++x) line[x] = colour;
      }
    }
    SDL_UnlockTexture(texture_);
  }

  // The box in the middle of the screen, in a double frame: the title, a rule,
  // the text's lines, an empty row and the buttons.
  static void overlay_box(std::vector<Cell>& cells, const DrawnBox& drawn) {
    const bool yes_no = drawn.box.buttons == rt::BoxButtons::yes_no;
    const std::vector<std::string> lines = drawn.box.lines();
    const std::string buttons = yes_no ? "[Yes]  [No]" : "[OK]";
    std::size_t inner = std::max(drawn.box.title.size(), buttons.size());
    for (const auto& line : lines) inner = std::max(inner, line.size());
    inner = std::min<std::size_t>(inner + 2, rt::kColumns - 2);  // a space each side
    const int width = static_cast<int>(inner) + 2;
    const int height = std::min(static_cast<int>(lines.size()) + 6, rt::kRows);
    const int left = (rt::kColumns - width) / 2;
    const int top = (rt::kRows - height) / 2;

    auto put = [&](int r, int c, std::uint8_t code, std::uint32_t fg = kBlack, std::uint32_t bg = kGrey) {
      if (r < 0 || r >= rt::kRows || c < 0 || c >= rt::kColumns) return;
      cells[r * rt::kColumns + c] = Cell{code, fg, bg};
    };
    auto text = [&](int r, int c, const std::string& s, std::uint32_t fg = kBlack, std::uint32_t bg = kGrey) {
      for (std::size_t i = 0; i < s.size() && c + static_cast<int>(i) < left + width - 1; ++i) {
        put(r, c + static_cast<int>(i), static_cast<std::uint8_t>(s[i]), fg, bg);
      }
    };
    for (int r = top; r < top + height; ++r) {
      for (int c = left; c < left + width; ++c) put(r, c, ' ');
    }
    const int bottom = top + height - 1;
    const int right = left + width - 1;
    for (int c = left + 1; c < right; ++c) {
      put(top, c, 0xCD);
      put(top + 2, c, 0xC4);
      put(bottom, c, 0xCD);
    }
    for (int r = top + 1; r < bottom; ++r) {
      put(r, left, 0xBA);
      put(r, right, 0xBA);
    }
    put(top, left, 0xC9);
    put(top, right, 0xBB);
    put(bottom, left, 0xC8);
    put(bottom, right, 0xBC);
    put(top + 2, left, 0xC7);
    put(top + 2, right, 0xB6);
    text(top + 1, left + 2, drawn.box.title);
    for (std::size_t i = 0; i < lines.size() && top + 3 + static_cast<int>(i) < bottom - 2; ++i) {
      text(top + 3 + static_cast<int>(i), left + 2, lines[i]);
    }
    const int row = bottom - 1;
    const int start = left + (width - static_cast<int>(buttons.size())) / 2;
    if (yes_no) {
      const std::uint32_t yes_fg = drawn.yes_selected ? kWhite : kBlack;
      const std::uint32_t yes_bg = drawn.yes_selected ? kBlack : kGrey;
      text(row, start, "[Yes]", yes_fg, yes_bg);
      text(row, start + 7, "[No]", drawn.yes_selected ? kBlack : kWhite, drawn.yes_selected ? kGrey : kBlack);
    } else {
      text(row, start, buttons, kWhite, kBlack);
    }
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  WakePipe wake_pipe_;
  std::thread watcher_;
  std::atomic<bool> watcher_quit_{false};
  std::uint64_t drawn_changes_ = ~std::uint64_t{0};
  bool redraw_needed_ = true;
  bool present_needed_ = true;
  std::string shown_title_ = "morvel.exe";
  std::uint64_t shown_box_ = 0;
  std::optional<DrawnBox> drawn_box_;
};

}  // namespace

}  // namespace fe

// The entry of this module, which the program loads only when it opens a
// window (see window_module.cpp). Null when no window can be opened.
extern "C" fe::Frontend* morvel_open_window() {
  // Without a display SDL would quietly open a window nobody sees.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return nullptr;
  auto frontend = std::make_unique<fe::WindowFrontend>();
  if (!frontend->open()) {
    std::fprintf(stderr, "morvel: cannot open a window: %s\n", SDL_GetError());
    return nullptr;
  }
  return frontend.release();
}
