// The lobby server's settings as an operator meets them: --help tells the range of every number,
// a refusal names the setting, the value and that range, and the defaults --help shows, written
// into a configuration file, are taken and mean what no file means.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "lobby/lobby_server.h"
#include "support/test_fixture.h"

namespace {

class LobbyServerSettings : public VqTest {};

// The settings --help lists: key, the whole line, and the default it shows.
struct help_line {
  std::string key, line, value;
};
std::vector<help_line> HelpLines() {
  std::vector<help_line> out;
  std::istringstream help(lobby::DescribeSettings(lobby::server_config{}));
  for (std::string line; std::getline(help, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, std::regex(R"( +--(\S+) .*\[(.*)\])"))) << line;
    if (!m.empty()) out.push_back({m[1], line, m[2]});
  }
  return out;
}

TEST_F(LobbyServerSettings, EveryNumberTellsItsRangeInTheHelpAndWhenItIsRefused) {
  int numbers = 0;
  for (const help_line& h : HelpLines()) {
    SCOPED_TRACE(h.line);
    lobby::server_config c;
    std::string error;
    // A number is a setting whose default is one and that refuses a number beyond any range.
    const bool number = !h.value.empty() && h.value.find_first_not_of("0123456789") == std::string::npos &&
                        !lobby::ApplySetting(c, h.key, "99999999999", &error);
    std::smatch m;
    const bool ranged = std::regex_search(h.line, m, std::regex(R"( \((\d+)-(\d+)\) \[[^\]]*\]$)"));
    EXPECT_EQ(ranged, number) << "a range in --help for a number, and for nothing else";
    if (!number || !ranged) continue;
    ++numbers;
    const uint64_t lo = std::stoull(m[1]), hi = std::stoull(m[2]);
    const std::string range = m[1].str() + " to " + m[2].str();
    for (uint64_t v : {lo, hi}) EXPECT_TRUE(lobby::ApplySetting(c, h.key, std::to_string(v), &error)) << error;
    std::vector<std::string> refused{std::to_string(hi + 1), "12x"};
    if (lo > 0) refused.push_back(std::to_string(lo - 1));
    for (const std::string& v : refused) {
      EXPECT_FALSE(lobby::ApplySetting(c, h.key, v, &error)) << v;
      for (const std::string& told : {"setting " + h.key + ": ", v, range})
        EXPECT_NE(error.find(told), std::string::npos) << "\"" << told << "\" not in: " << error;
    }
  }
  EXPECT_EQ(numbers, 33);
}

// Each setting of --help as a "key = value" line, in a file read back onto fresh settings: taken,
// and the same settings as none.
TEST_F(LobbyServerSettings, TheHelpsDefaultsWrittenAsAConfigurationFileMeanTheSameAsNone) {
  std::string file;
  for (const help_line& h : HelpLines()) file += h.key + " = " + h.value + "\n";
  const std::string path = DataPath("velquist-lobby.conf");
  ASSERT_TRUE(WriteFile(path, file));
  lobby::server_config read;
  std::string error;
  ASSERT_TRUE(lobby::LoadConfigFile(path, read, &error)) << error << "\n" << file;
  EXPECT_TRUE(lobby::CheckSettings(read, &error)) << error;
  EXPECT_EQ(lobby::DescribeSettings(read), lobby::DescribeSettings(lobby::server_config{}));
}

}  // namespace
