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

  // Only beside the executable: an installed copy never reaches into a build tree.
  const std::string path = rt::executable_folder() + "morvel-window.so";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "morvel: cannot load the window front end %s: %s\n", path.c_str(), ::dlerror());
    return nullptr;
  }
  using Open = Frontend* (*)();
  auto open = reinterpret_cast<Open>(::dlsym(module, "morvel_open_window"));
  if (!open) {
    std::fprintf(stderr, "morvel: the window front end %s lacks its entry point morvel_open_window: %s\n",
                 path.c_str(), ::dlerror());
    return nullptr;
  }
  return std::unique_ptr<Frontend>(open());
}

}  // namespace fe
