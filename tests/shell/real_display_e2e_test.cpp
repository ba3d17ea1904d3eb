// The game on a real X display (Xvfb), with the built content package and the splash picture:
// the path a player takes, where the GL binding is GLX and the splash window is a real window.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

class RealDisplayE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string why;
    if (!x_.Start("1280x800x24", &why)) GTEST_SKIP() << why;
    display_ = x_.Display();
  }

  void TearDown() override {
    x_.Stop();
    VqTest::TearDown();
  }

  TestXServer x_;
  std::string display_;
};

TEST_F(RealDisplayE2E, StartsDrawsFramesAndExitsCleanlyWithTheBuiltContent) {
  const std::string content = BinaryDir() + "/content";
  ASSERT_TRUE(fs::exists(content + "/content-0.1.2805.0.kx")) << "build the content package first";
  const std::string data = DataPath("data");
  fs::create_directories(data);
  const std::string err = DataPath("stderr.txt");
  const std::string command = "cd '" + content + "' && env -u SDL_VIDEODRIVER DISPLAY=" + display_ +
                              " SDL_AUDIODRIVER=dummy VELQUIST_QUIT_AFTER_FRAMES=30 timeout -k 10 90 '" + BinaryDir() +
                              "/apps/velquist' --datadir '" + data + "' >/dev/null 2>'" + err + "'";
  const int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);

  std::string log;
  for (int i = 0; i < 100 && log.find("Writing config") == std::string::npos; ++i) {
    log.clear();
    if (fs::exists(data + "/logs"))
      for (const auto& entry : fs::directory_iterator(data + "/logs"))
        if (entry.path().extension() == ".log") log += ReadFile(entry.path().string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(log.find("Read content for v0.1.2805.0"), std::string::npos) << log;
  // The system line, and a first start whose window fitted itself without a window manager.
  EXPECT_NE(log.find("Linux Version: "), std::string::npos) << log;
  EXPECT_EQ(log.find("refused the icon"), std::string::npos) << log;
  EXPECT_NE(log.find("Processing messages."), std::string::npos) << log;
  EXPECT_NE(log.find("Writing config"), std::string::npos) << log;
}

}  // namespace
