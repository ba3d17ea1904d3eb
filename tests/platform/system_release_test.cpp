// The distribution's name read from os-release text, and the running system's own release.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(SystemRelease, DistributionNameFromOsReleaseText) {
  struct row {
    const char* text;
    const char* name;
  };
  const row rows[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Arch\nNAME=\"Arch Linux\"\n", "Arch"},                           // unquoted
      {"NAME='Solus'\n", "Solus"},                                                  // no pretty name
      {"PRETTY_NAME='It''s'\n", "It''s"},                                           // single quotes keep all
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ 1\"\r\n", "Say \"hi\" \\ 1"},              // escapes, CRLF
      {"ID=alpine\nVERSION_ID=3.19\n", "Linux"},                                    // neither name
      {"", "Linux"},
      {"XPRETTY_NAME=\"No\"\nNAME=Yes\n", "Yes"},                                   // key must start the line
  };
  for (const auto& r : rows) EXPECT_EQ(platform::DistributionName(r.text), r.name) << r.text;
}

TEST(SystemRelease, RunningSystemHasAKernelReleaseAndAName) {
  const platform::system_release release = platform::ReadSystemRelease();
  EXPECT_FALSE(release.kernel_release.empty());
  EXPECT_FALSE(release.machine.empty());
  EXPECT_FALSE(release.distribution.empty());
  EXPECT_EQ(release.distribution.find('\n'), std::string::npos);
}

}  // namespace
