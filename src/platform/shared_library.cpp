/*
 * Opens a library at run time and fills the caller's slots as one step: they end up either all set
 * or all null. The handle is not kept, so a library opened with success stays loaded.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

bool OpenSharedLibrary(const char* soname, std::initializer_list<library_symbol> symbols, std::string* error) {
  for (const library_symbol& s : symbols) *s.slot = nullptr;
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    if (error) *error = std::string("cannot open ") + soname + ": " + (why ? why : "unknown reason");
    return false;
  }
  for (const library_symbol& s : symbols) {
    *s.slot = dlsym(library, s.name);
    if (*s.slot) continue;
    if (error) *error = std::string(soname) + " has no " + s.name;
    // Slots filled earlier in the loop would point into a library that dlclose may unload.
    for (const library_symbol& t : symbols) *t.slot = nullptr;
    dlclose(library);
    return false;
  }
  return true;
}

}  // namespace platform
