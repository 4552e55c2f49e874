// The window front end lives in a module of its own (morvel-window.so, beside
// the executable), so that a run from a pipe or a terminal never loads SDL and
// the dozens of libraries behind it.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "frontends/frontend.h"
#include "runtime/program.h"

namespace fe {

std::unique_ptr<Frontend> make_window_frontend(std::string& refusal) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return nullptr;

  // Only beside the executable: an installed copy never reaches into a build tree.
  const std::string path = rt::executable_folder() + "morvel-window.so";
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    refusal = "cannot load the window front end " + path + ": " + ::dlerror();
    return nullptr;
  }
  using Open = Frontend* (*)(char* refusal, std::size_t size);
  auto open = reinterpret_cast<Open>(::dlsym(module, "morvel_open_window"));
  if (!open) {
    refusal = "the window front end " + path + " lacks its entry point morvel_open_window: " + ::dlerror();
    return nullptr;
  }
  char why[512] = {};
  std::unique_ptr<Frontend> frontend(open(why, sizeof why));
  if (!frontend) refusal = why;
  return frontend;
}

}  // namespace fe
