// The window front end lives in a module of its own (morvel-window.so, beside
// the executable), so that a run from a pipe or a terminal never loads SDL and
// the dozens of libraries behind it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontends/frontend.h"
#include "runtime/program.h"

namespace fe {

std::unique_ptr<Frontend> make_window_frontend() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return nullptr;

  void* module = ::dlopen((rt::executable_folder() + "morvel-window.so").c_str(), RTLD_NOW | RTLD_LOCAL);
#ifdef MORVEL_WINDOW_MODULE
  // A copy of the executable elsewhere (as the tests make) still finds the
  // module of the build it came from.
  if (!module) module = ::dlopen(MORVEL_WINDOW_MODULE, RTLD_NOW | RTLD_LOCAL);
#endif
  if (!module) {
    std::fprintf(stderr, "morvel: cannot load the window front end: %s\n", ::dlerror());
    return nullptr;
  }
  using Open = Frontend* (*)();
  auto open = reinterpret_cast<Open>(::dlsym(module, "morvel_open_window"));
  return std::unique_ptr<Frontend>(open ? open() : nullptr);
}

}  // namespace fe
