#include "platform/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

void* RequireSharedSymbol(const char* soname, const char* symbol) {
  // dlopen counts references: loading an already loaded library only finds it.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
  void* address = lib != nullptr ? ::dlsym(lib, symbol) : nullptr;
  if (address == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "cannot load %s from %s: %s\n", symbol, soname, why != nullptr ? why : "not found");
    std::_Exit(127);
  }
  return address;
}

}  // namespace platform
