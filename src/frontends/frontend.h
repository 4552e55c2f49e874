// A front end draws the text screen, feeds keys and requests to the runtime and
// shows the boxes the program thread asks for. It runs on the main thread until
// the program thread is done, or a stop's grace is over; the program's rules
// all live in the runtime, a front end keeps only how it shows them (the
// stream's transcript).
#pragma once
#include <memory>
#include <string>

namespace fe {

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Called before the program thread starts, so nothing it prints is missed.
  // Gives why this front end cannot start (one line for standard error), or
  // nothing; it has then changed nothing that its destructor does not put back.
  virtual std::string prepare() { return {}; }
  // Runs until rt::program_over(): the program thread is done, or a stop's
  // grace is over.
  virtual void run() = 0;
};

// Standard input is a pipe or a file: a plain-text transcript on standard output.
std::unique_ptr<Frontend> make_stream_frontend();
// Standard input and output are a terminal.
std::unique_ptr<Frontend> make_terminal_frontend();
// A desktop window; null when no display is named (with `refusal` left empty)
// or when the window cannot be opened (with `refusal` saying why).
std::unique_ptr<Frontend> make_window_frontend(std::string& refusal);

}  // namespace fe
