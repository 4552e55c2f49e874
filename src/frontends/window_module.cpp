// The window front end lives in a module of its own (morvel-window.so, beside
// the executable), so that a run from a pipe or a terminal never loads SDL and
// the dozens of libraries behind it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontends/frontend.h"

namespace fe {
namespace {

std::string executable_folder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.find_last_of('/') + 1);
}

}  // namespace

std::unique_ptr<Frontend> make_window_frontend() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return nullptr;

  void* module = ::dlopen((executable_folder() + "morvel-window.so").c_str(), RTLD_NOW | RTLD_LOCAL);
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
