#include "frontends/frontend.h"

namespace fe {
std::unique_ptr<Frontend> make_terminal_frontend() { return nullptr; }
#ifndef MORVEL_HAVE_WINDOW
std::unique_ptr<Frontend> make_window_frontend() { return nullptr; }
#endif
}  // namespace fe
