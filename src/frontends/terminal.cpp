#include "frontends/frontend.h"

namespace fe {
std::unique_ptr<Frontend> make_terminal_frontend() { return nullptr; }
}  // namespace fe
