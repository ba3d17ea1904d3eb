// Libraries the game needs only for some features are opened when first needed instead of by
// the loader at start-up, which would make every start wait for them and all they pull in.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>

namespace platform {

struct library_symbol {
  const char* name;
  void** slot;  // receives the symbol's address
};

// Opens the shared library soname (a later call finds it open) and looks up every symbol into
// its slot. False, with the reason in *error and every slot left null, when the library or one of
// the symbols is missing.
bool OpenSharedLibrary(const char* soname, std::initializer_list<library_symbol> symbols, std::string* error);

// A table of a library's functions holds one pointer per function, named as the function, made
// from an X-macro list of the names: struct foo_library { FOO_FUNCTIONS(VQ_LIBRARY_FUNCTION) };
// VQ_LIBRARY_SYMBOL makes the symbol list for a table named `library` in scope.
#define VQ_LIBRARY_FUNCTION(f) decltype(&::f) f = nullptr;
#define VQ_LIBRARY_SYMBOL(f) {#f, reinterpret_cast<void**>(&library.f)},

// The same once per process for each Table (the struct of pointers the symbols fill): later calls
// give the first one's result and reason. Any thread.
template <typename Table>
bool OpenSharedLibraryOnce(const char* soname, std::initializer_list<library_symbol> symbols, std::string* error) {
  static std::once_flag once;
  static bool opened = false;
  static std::string failure;
  std::call_once(once, [&] { opened = OpenSharedLibrary(soname, symbols, &failure); });
  if (!opened && error) *error = failure;
  return opened;
}

}  // namespace platform
