// The lobby's update announcement settings: what a client would refuse to fetch from is refused
// when the lobby reads its configuration, not discovered when every old client is turned away.
#include <gtest/gtest.h>

#include "lobby/lobby_server.h"

namespace {

TEST(LobbyUpdateSettings, HostAndPathMustBeUsableByTheClient) {
  struct {
    const char* key;
    std::string value;
    bool taken;
  } cases[] = {
      {"update-host", "updates.velquist.com", true},
      {"update-host", "127.0.0.1:8080", true},
      {"update-host", "", true},  // no update host
      {"update-host", "updates.velquist.com:0", false},
      {"update-host", "updates.velquist.com:70000", false},
      {"update-host", "http://updates.velquist.com", false},
      {"update-host", "a b", false},
      {"update-host", std::string(256, 'a'), false},
      {"update-path", "/files/velquist-0.1.2806.0.tar.gz", true},
      {"update-path", "files/u.tar", false},
      {"update-path", "/a b.tar", false},
      {"update-path", "/u.tar#x", false},
      {"update-path", "/" + std::string(255, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.substr(0, 40));
    lobby::server_config config;
    std::string error;
    EXPECT_EQ(lobby::ApplySetting(config, c.key, c.value, &error), c.taken) << error;
    if (c.taken) {
      EXPECT_EQ(std::string(c.key) == "update-host" ? config.UpdateHost : config.UpdatePath, c.value);
    } else {
      EXPECT_NE(error.find(c.key), std::string::npos) << error;
    }
  }
}

}  // namespace
