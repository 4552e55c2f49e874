// Built when SDL2 is not at hand: there is no window to open.
#include "frontends/frontend.h"

namespace fe {
std::unique_ptr<Frontend> make_window_frontend() { return nullptr; }
}  // namespace fe
