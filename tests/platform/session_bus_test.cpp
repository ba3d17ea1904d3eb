// The session bus as the game's libraries see it: a session that has a bus keeps it (an input
// method needs it), one without is told there is none so that no library launches one, and the
// programs the game starts get the environment the game was given. Each case runs in a child
// process: the decision is taken once per process, as the game takes it at its start.
#include "platform/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_fixture.h"

namespace {

std::string ChildValue() {
  for (char* e : platform::ChildEnvironment())
    if (e && strncmp(e, "DBUS_SESSION_BUS_ADDRESS=", 25) == 0) return e + 25;
  return "(unset)";
}

class SessionBusTest : public VqTest {};

TEST_F(SessionBusTest, OnlyASessionWithoutABusIsToldItHasNone) {
  // A bus socket where a user session keeps it.
  const std::string with_bus = DataPath("with-bus"), without_bus = DataPath("without-bus");
  ASSERT_EQ(system(("mkdir -p " + with_bus + " " + without_bus).c_str()), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, (with_bus + "/bus").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  const struct {
    const char* what;
    const char* address;  // null: unset
    std::string runtime;
    bool told;
    const char* library_sees;
    const char* child_gets;
  } cases[] = {
      {"no address, no bus socket", nullptr, without_bus, true, "disabled:", "(unset)"},
      {"empty address, no bus socket", "", without_bus, true, "disabled:", "(unset)"},
      {"an address", "unix:path=/run/user/1000/bus", without_bus, false, "unix:path=/run/user/1000/bus",
       "unix:path=/run/user/1000/bus"},
      {"a bus socket in the runtime folder", nullptr, with_bus, false, "(unset)", "(unset)"},
  };
  for (const auto& c : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.address)
        setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
      else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
      setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
      const bool told = platform::KeepLibrariesFromLaunchingSessionBus();
      // A second call changes nothing.
      platform::KeepLibrariesFromLaunchingSessionBus();
      const char* seen = getenv("DBUS_SESSION_BUS_ADDRESS");
      const bool ok = told == c.told && std::string(seen ? seen : "(unset)") == c.library_sees &&
                      ChildValue() == c.child_gets;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
  }
  close(listener);
}

}  // namespace
