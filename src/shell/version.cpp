#include "shell/version.h"

#include <cstdio>

static_assert(sizeof(VersionText) > 1);

// Keeps the shell library non-empty until the rest of the shell arrives.
const char* ProgramVersionText() { return VersionText; }
