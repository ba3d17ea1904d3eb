// Both libdbus and GLib take DBUS_SESSION_BUS_ADDRESS before anything else; an address of an
// unknown kind fails at once, where their default ("autolaunch:") runs dbus-launch.
#include "platform/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace platform {

namespace {

constexpr char VARIABLE[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char NO_BUS[] = "disabled:";
bool Told = false;

bool SessionHasBus() {
  const char* address = getenv(VARIABLE);
  if (address && address[0]) return true;
  // A systemd user session's bus, which both libraries find without being told.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat st;
  return runtime && runtime[0] && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool KeepLibrariesFromLaunchingSessionBus() {
  if (Told || SessionHasBus()) return false;
  Told = setenv(VARIABLE, NO_BUS, 1) == 0;
  return Told;
}

std::vector<char*> ChildEnvironment() {
  std::vector<char*> list;
  const size_t length = strlen(VARIABLE);
  for (char** e = environ; *e; ++e)
    if (!Told || !(strncmp(*e, VARIABLE, length) == 0 && (*e)[length] == '=')) list.push_back(*e);
  list.push_back(nullptr);
  return list;
}

}  // namespace platform
