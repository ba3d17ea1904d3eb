// Libraries the game needs only for some features are opened when first needed instead of by
// the loader at start-up, which would make every start wait for them and all they pull in.
#pragma once

#include <initializer_list>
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

}  // namespace platform
