// The stream front end: keys come from standard input as UTF-8 text, one
// character one key, fed only when the program waits for one; standard output
// receives the transcript of the screen. A key wait that finds the input ended
// ends the run as a closed window does.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "frontends/frontend.h"
#include "frontends/signals.h"
#include "frontends/transcript.h"
#include "runtime/box.h"
#include "runtime/codepage.h"
#include "runtime/keys.h"
#include "runtime/program.h"
#include "runtime/text_screen.h"

namespace fe {
namespace {

class StreamFrontend : public Frontend {
 public:
  ~StreamFrontend() override { rt::screen().set_observer(nullptr); }

  std::string prepare() override {
    if (std::string why = wake_.failure(); !why.empty()) return why;
    rt::screen().set_observer(&transcript_);
    rt::set_frontend_wake([] { wake_pipe().poke(); });
    // Not restarted: a write to standard output that is under way gives way to them.
    catch_signals(wake_, {SIGINT, SIGTERM, SIGHUP}, false);
    signal(SIGPIPE, SIG_IGN);
    return {};
  }

  void run() override {
    std::uint64_t shown_box = 0;
    for (;;) {
      rt::frontend_awake();
      write_out(transcript_.take());
      take_signal();
      if (rt::program_over()) break;
      // Keys are read only when the program waits for one, so none is on its
      // way when the buffer is flushed: the input after the last answer
      // answers the key prompt.
      if (const std::uint64_t drain = rt::keys().drain_request()) rt::keys().drained(drain);

      std::uint64_t serial = 0;
      const auto box = rt::boxes().pending(&serial);
      if (box && serial != shown_box) {
        shown_box = serial;
        show(*box);
      }
      if (box) {
        answer(*box);
      } else if (rt::keys().wants_key()) {
        feed_key();
      } else {
        wait(false);
      }
    }
    std::string rest = transcript_.take();
    if (transcript_.row_open()) rest += '\n';
    write_out(rest);
  }

 private:
  // Waits for a wake-up, or for input too when `for_input`; false at the end of input.
  bool wait(bool for_input) {
    pollfd fds[2] = {{wake_.read_end(), POLLIN, 0}, {0, POLLIN, 0}};
    // After a stop, no longer than its grace: the loop then ends.
    if (::poll(fds, for_input ? 2 : 1, rt::stop_grace_left()) > 0) {
      if (fds[0].revents) wake_.drain();
      if (for_input && fds[1].revents) return fill();
    }
    return true;
  }

  // Reads what standard input has; false when it has ended.
  bool fill() {
    char buffer[4096];
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got > 0) {
      input_.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    ended_ = true;
    return false;
  }

  // The next character of the input, as a key code; nothing when the input ended
  // or the wait was interrupted by something for the main loop.
  std::optional<int> next_key() {
    while (!ended_) {
      while (consumed_ < input_.size()) {
        const auto ch = decoder_.feed(static_cast<std::uint8_t>(input_[consumed_++]));
        if (!ch) continue;
        // LF, CR and CR LF are each one Enter.
        const bool after_cr = after_cr_;
        after_cr_ = *ch == '\r';
        if (*ch == '\n' && after_cr) continue;
        if (*ch == '\n' || *ch == '\r') return 13;
        const auto code = rt::cp437_from_unicode(*ch);
        return code ? int{*code} : rt::kNoCharacter;
      }
      input_.clear();
      consumed_ = 0;
      if (!wait(true)) break;
      // A wake-up met here is this loop's: say so before looking at the state.
      rt::frontend_awake();
      if (take_signal() || rt::program_over()) return std::nullopt;
    }
    return std::nullopt;
  }

  // The input's end, or a signal meanwhile, is a stop request.
  void feed_key() {
    if (const auto key = next_key()) {
      rt::keys().press(*key);
    } else {
      rt::keys().request_stop();
    }
  }

  void show(const rt::Box& box) {
    std::string text;
    if (transcript_.row_open()) text += '\n';
    text += rt::glyphs_to_utf8(box.title) + '\n';
    // The box's line ends are line ends here, not the glyph of code 10.
    for (const std::string& line : box.lines()) text += rt::glyphs_to_utf8(line) + '\n';
    text += box.buttons == rt::BoxButtons::yes_no ? "[Yes] [No]\n" : "[OK]\n";
    write_out(text);
  }

  // The box takes the next Y or N of the input; an OK box needs no answer.
  void answer(const rt::Box& box) {
    if (box.buttons == rt::BoxButtons::ok) {
      rt::boxes().answer(rt::BoxAnswer::ok);
      return;
    }
    for (;;) {
      const auto key = next_key();
      if (!key) {
        rt::keys().request_stop();
        return;
      }
      if (*key == 'Y' || *key == 'y') return rt::boxes().answer(rt::BoxAnswer::yes);
      if (*key == 'N' || *key == 'n') return rt::boxes().answer(rt::BoxAnswer::no);
    }
  }

  // A caught signal is a stop request; from then on the transcript waits for nobody.
  bool take_signal() {
    if (!taken_signal()) return false;
    signalled_ = true;
    rt::keys().request_stop();
    return true;
  }

  // Writes `text` to standard output, waiting for room in it together with the
  // wake-up, so that a signal is seen however full standard output is; after a
  // signal, what standard output cannot take at once is dropped.
  void write_out(const std::string& text) {
    bool woken = false;
    std::size_t done = 0;
    while (done < text.size()) {
      pollfd fds[2] = {{1, POLLOUT, 0}, {wake_.read_end(), POLLIN, 0}};
      if (::poll(fds, 2, signalled_ ? 0 : -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) {
        wake_.drain();
        woken = true;
        take_signal();
      }
      if (!fds[0].revents) {
        if (signalled_) break;
        continue;
      }
      // A pipe with room has a free page: a write of PIPE_BUF bytes or fewer does not wait.
      const std::size_t size = std::min<std::size_t>(text.size() - done, PIPE_BUF);
      const ssize_t put = ::write(1, text.data() + done, size);
      if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (put <= 0) break;  // nobody reads the transcript any more
      done += static_cast<std::size_t>(put);
    }
    // The wake-ups drained here may have been the program thread's: the loop looks again.
    if (woken) wake_.poke();
  }

  // Outlives this front end: see wake_pipe().
  WakePipe& wake_ = wake_pipe();
  Transcript transcript_;
  std::string input_;
  std::size_t consumed_ = 0;
  rt::Utf8Decoder decoder_;
  bool after_cr_ = false;
  bool ended_ = false;
  bool signalled_ = false;
};

}  // namespace

std::unique_ptr<Frontend> make_stream_frontend() { return std::make_unique<StreamFrontend>(); }

}  // namespace fe
