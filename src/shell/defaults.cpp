#include "shell/defaults.h"

const crash_client_info_entry CrashCustomInfo[2] = {
    {"prod", "Velquist"},
    {"ver", "0,1,2805,0"},
};

static_assert(uint32_t(0.2 * 1023 + 0.5) == 205);
