// The window front end: an SDL2 window of 640 by 400 pixels that shows the
// 80 by 25 text screen in the 8x16 code page 437 font, takes keys and the close
// request, and draws the boxes over the text screen from the runtime's box
// model, so that the window goes on answering the window manager meanwhile.
//
// The main thread sleeps in SDL_WaitEvent. The program thread wakes it with a
// user event; a caught signal reaches it through a small watcher thread that
// turns the signal pipe into the same user event. Nothing polls.
#include <SDL.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends/frontend.h"
#include "frontends/keys_window.h"
#include "frontends/signals.h"
#include "runtime/box.h"
#include "runtime/codepage.h"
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
// The title the program gives the window first: the window opens under it, so
// that no other title shows for a moment before the program sets it.
constexpr const char* kFirstTitle = "morvel.exe";

// The wake-up from other threads. The program thread may call it after the
// front end has begun to close, so it only pushes while `accepting`, and the
// destructor waits for a push under way before SDL goes.
std::atomic<bool> accepting{false};
std::atomic<int> pushing{0};
std::atomic<bool> wake_queued{false};
std::uint32_t wake_type = 0;

void push_wake() {
  pushing.fetch_add(1);
  // One in the queue is enough; a flood would fill it.
  if (accepting.load() && !wake_queued.exchange(true)) {
    SDL_Event event{};
    event.type = wake_type;
    if (SDL_PushEvent(&event) != 1) wake_queued = false;
  }
  pushing.fetch_sub(1);
}

// Errors about the window itself: SDL sends a wake-up to the window over a
// connection of its own, so a busy X server may take the last one after the
// window is gone; and another client may destroy the window (xdotool
// windowclose, a window manager's kill), after which every request about it
// is refused. Xlib's answer to either is to end the process (with code 1). A
// window that is gone is closed for good: the run stops at once, as when the
// display is lost, and the errors about it are let pass. Every other error
// goes to the handler that was there. (Under Wayland this is never called.)
XErrorHandler previous_x_error = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    rt::keys().request_stop();
    return 0;
  }
  return previous_x_error ? previous_x_error(display, error) : 0;
}

// A lost connection to the display (the X server ends, a logout, xkill) ends
// the run as the close button does. Xlib exits once this handler returns, and
// exit() would tear down the runtime's statics under the running program
// thread, so it never returns. The main thread asks for the stop and waits for
// the program thread's end (its next frame or wait) as any stop does, no longer
// than the stop's grace, then ends the process. Another thread that meets the
// lost connection (a wake-up sent over SDL's second connection) holds here for
// good; if it is the program thread, the grace runs out. A lost connection
// before the program thread runs goes to the handler that was there.
XIOErrorHandler previous_x_io_error = nullptr;
std::thread::id main_thread;
bool program_started = false;  // the main thread's own

int on_x_io_error(Display* display) {
  accepting = false;  // from now on, no wake-up goes into SDL
  if (std::this_thread::get_id() != main_thread) {
    for (;;) ::pause();
  }
  if (!program_started) return previous_x_io_error ? previous_x_io_error(display) : 0;
  rt::keys().request_stop();
  while (!rt::program_over()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!rt::program_done()) rt::end_without_program();
  rt::finish_program();
  std::_Exit(rt::exit_code_after_program());
}

// One cell as it is drawn: a code and its colours.
struct Cell {
  std::uint8_t code = ' ';
  std::uint32_t fg = kGrey;
  std::uint32_t bg = kBlack;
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

  // Opens the window on the display named by `x11` (or else Wayland's); false
  // with SDL's error when it cannot.
  bool open(const char* x11) {
    // The front end catches the stop signals itself (below).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only the driver of the display named: SDL tries no other, whose
    // libraries would print their own complaints on the way (unless the user
    // names a driver).
    SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && *x11 ? "x11" : "wayland");
    SDL_ClearError();
    // Before SDL's own, which hands on to it and puts it back when SDL goes.
    previous_x_error = XSetErrorHandler(on_x_error);
    main_thread = std::this_thread::get_id();
    previous_x_io_error = XSetIOErrorHandler(on_x_io_error);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    // Only a driver that puts the window on a desktop will do.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
      SDL_SetError("no desktop display (video driver %s)", driver ? driver : "none");
      return false;
    }
    window_ = SDL_CreateWindow(kFirstTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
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

  std::string prepare() override {
    if (std::string why = wake_pipe_.failure(); !why.empty()) return why;
    accepting = true;
    rt::set_frontend_wake(push_wake);
    catch_signals(wake_pipe_, {SIGINT, SIGTERM, SIGHUP});
    watcher_ = std::thread([this] { watch_signals(); });
    return {};
  }

  void run() override {
    program_started = true;
    for (;;) {
      rt::frontend_awake();
      if (taken_signal()) rt::keys().request_stop();
      if (rt::program_over()) break;
      if (const std::uint64_t drain = rt::keys().drain_request()) {
        // Every key the window system holds now goes in before the flush.
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle(event);
        rt::keys().drained(drain);
      }
      if (serve_boxes()) continue;
      if (rt::program_done()) continue;
      refresh();
      SDL_Event event;
      // After a stop, no longer than its grace: the loop then ends.
      const int grace = rt::stop_grace_left();
      if (grace >= 0) {
        if (!SDL_WaitEventTimeout(&event, grace)) continue;
      } else if (!SDL_WaitEvent(&event)) {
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
      pollfd fd{wake_pipe_.read_end(), POLLIN, 0};
      if (::poll(&fd, 1, -1) <= 0) continue;
      wake_pipe_.drain();
      if (watcher_quit_) break;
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
        close_request();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) close_request();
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
      case SDL_MOUSEBUTTONDOWN:
        if (box_ && event.button.button == SDL_BUTTON_LEFT) {
          const int row = event.button.y / kCellHeight - box_->top_in(rt::kRows);
          const int col = event.button.x / kCellWidth - box_->left_in(rt::kColumns);
          answer_box(box_->press_at(row, col));
        }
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

  // The close button or Alt+F4: a stop request, or, while a box shows, one
  // once the box is answered, as a modal box wants.
  void close_request() {
    if (box_) {
      close_after_box_ = true;
    } else {
      rt::keys().request_stop();
    }
  }

  // Keys that give no text: the requests, then the keys of the table.
  void key_down(const SDL_Keysym& keysym) {
    const bool ctrl = (keysym.mod & KMOD_CTRL) != 0;
    const bool alt = (keysym.mod & KMOD_ALT) != 0;
    switch (keysym.sym) {
      case SDLK_F4:
        // A window manager turns Alt+F4 into a close request; without one it arrives here.
        if (alt) return close_request();
        break;
      case SDLK_PAUSE:
        if (ctrl) return rt::keys().request_stop();  // Ctrl+Break
        if (!box_) rt::keys().press_pause();
        return;
      case SDLK_CANCEL:
        return rt::keys().request_stop();
      default:
        break;
    }
    const auto code = window_key_code(keysym.sym, keysym.mod);
    if (!code) return;
    if (*code >= 1 && *code <= 26 && keysym.sym >= SDLK_a && keysym.sym <= SDLK_z) drop_text_of_key();
    key(*code);
  }

  // An input method may still send text for a Ctrl+letter; it comes right
  // behind the key press and would type the letter as well.
  static void drop_text_of_key() {
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        next.type == SDL_TEXTINPUT) {
      SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    }
  }

  // A key press: to the box while one shows, else into the key buffer.
  void key(int code) {
    if (box_) {
      const rt::BoxAnswer answer = box_->key(code);
      redraw_needed_ = true;
      return answer_box(answer);
    }
    rt::keys().press(code);
  }

  void answer_box(rt::BoxAnswer answer) {
    if (answer == rt::BoxAnswer::none) return;
    box_.reset();
    redraw_needed_ = true;
    rt::boxes().answer(answer);
    if (close_after_box_) {
      close_after_box_ = false;
      rt::keys().request_stop();
    }
  }

  // Follows the box slot; true when a new box has just come, after the events
  // queued before it were taken (the loop then looks at the state again).
  bool serve_boxes() {
    std::uint64_t serial = 0;
    const auto box = rt::boxes().pending(&serial);
    if (!box) {
      if (box_) {
        box_.reset();
        redraw_needed_ = true;
      }
      if (close_after_box_) {
        close_after_box_ = false;
        rt::keys().request_stop();
      }
      return false;
    }
    if (serial == shown_box_) return false;
    shown_box_ = serial;
    // Whatever the queue holds was pressed before the box: it goes where it
    // went before, into the key buffer.
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event);
    box_.emplace(*box);
    redraw_needed_ = true;
    return true;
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
    if (box_) overlay_box(cells, *box_);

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
    if (state.cursor_visible && !box_) {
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

  // The box's cells in the middle of the screen: dark on light, the selected
  // button light on dark.
  static void overlay_box(std::vector<Cell>& cells, const rt::BoxModel& box) {
    const int top = box.top_in(rt::kRows);
    const int left = box.left_in(rt::kColumns);
    for (int r = 0; r < box.height() && top + r < rt::kRows; ++r) {
      for (int c = 0; c < box.width() && left + c < rt::kColumns; ++c) {
        const rt::BoxCell& cell = box.at(r, c);
        const bool dark = cell.role == rt::BoxRole::selected_button;
        cells[(top + r) * rt::kColumns + left + c] = Cell{cell.code, dark ? kWhite : kBlack, dark ? kBlack : kGrey};
      }
    }
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  // Outlives this front end: see wake_pipe().
  WakePipe& wake_pipe_ = wake_pipe();
  std::thread watcher_;
  std::atomic<bool> watcher_quit_{false};
  std::uint64_t drawn_changes_ = ~std::uint64_t{0};
  bool redraw_needed_ = true;
  bool present_needed_ = true;
  std::string shown_title_ = kFirstTitle;
  std::uint64_t shown_box_ = 0;
  std::optional<rt::BoxModel> box_;
  bool close_after_box_ = false;
};

}  // namespace

}  // namespace fe

// The entry of this module, which the program loads only when it opens a
// window (see window_module.cpp). Null when no window can be opened, with why
// in `refusal` (`size` bytes, one line for standard error).
extern "C" fe::Frontend* morvel_open_window(char* refusal, std::size_t size) {
  // Without a display SDL would quietly open a window nobody sees.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) {
    std::snprintf(refusal, size, "cannot open a window: no display is named");
    return nullptr;
  }
  auto frontend = std::make_unique<fe::WindowFrontend>();
  if (!frontend->open(x11)) {
    std::snprintf(refusal, size, "cannot open a window on the display %s: %s", x11 && *x11 ? x11 : wayland,
                  SDL_GetError());
    return nullptr;
  }
  return frontend.release();
}
