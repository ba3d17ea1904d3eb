#include <gtest/gtest.h>

#include <string>

#include "base/image/image.h"
#include "shell/splash.h"
#include "support/test_fixture.h"

namespace {

class SplashE2E : public VqTest {};

TEST_F(SplashE2E, PictureShownBetweenStepsAndGoneAfterStop) {
  image picture(16, 8, 4, true);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      for (uint32_t c = 0; c < 4; ++c) picture.Pixel(x, y, c, true) = uint8_t(c == 3 ? x * 16 : 200);
  const std::string path = DataPath("splash.png");
  ASSERT_TRUE(SaveImageByExtension(path.c_str(), picture));

  EXPECT_TRUE(StartSplash(path));
  EXPECT_TRUE(SplashShown());
  PumpSplash();
  EXPECT_FALSE(WasSplashClosed());
  EXPECT_TRUE(StopSplash());
  EXPECT_FALSE(SplashShown());
}

TEST_F(SplashE2E, MissingPictureMeansNoSplashAndNoFailure) {
  EXPECT_TRUE(StartSplash(DataPath("absent.png")));
  EXPECT_FALSE(SplashShown());
  PumpSplash();
  EXPECT_TRUE(StopSplash());
  EXPECT_NE(CapturedLog().find("starting without a splash screen"), std::string::npos) << CapturedLog();
}

}  // namespace
