#pragma once
// Libraries the program loads at run time rather than at its start: GTK and
// WebKitGTK where a window or an old-style tray needs them, libcurl at the
// first request. Each is opened once, kept loaded for good (they leave exit
// handlers and threads behind that an unloaded library would pull out from
// under them), and its functions are looked up into a table typed after the
// library's own declarations.

#include <dlfcn.h>

namespace vrn {

// The library by its file name (a soname such as "libcurl.so.4"), every
// symbol bound now and kept to itself; null when it cannot be loaded.
inline void* openSharedLibrary(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// Looks a function of a loaded library up by name, typed as `function` is;
// false when the library lacks it.
template <class Function>
bool resolveFunction(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

}  // namespace vrn
