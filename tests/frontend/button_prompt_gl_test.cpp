// Button prompts: the width measured is the width drawn, for the plain text and the icon forms.
#include <GL/gl.h>

#include <vector>

#include "frontend/hud.h"
#include "frontend_fixture.h"

namespace {

class ButtonPromptTest : public FrontEndTest {
 protected:
  uint32_t icon = 0;
  void SetUp() override {
    FrontEndTest::SetUp();
    const uint8_t white[4 * 4 * 4] = {};
    std::vector<uint8_t> pixels(white, white + sizeof white);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 255;
    glGenTextures(1, &icon);
    glBindTexture(GL_TEXTURE_2D, icon);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  void TearDown() override {
    glDeleteTextures(1, &icon);
    ActiveInputDevice = MOUSEKEYBOARD_ACTIVE;
    FrontEndTest::TearDown();
  }
  // The leftmost and rightmost lit columns after drawing the prompt centred on x = 160.
  std::pair<int, int> Drawn(const char* key, uint32_t mouse, uint32_t pad) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glColor4f(1, 1, 1, 1);
    frontend::DrawButtonPrompt(160, 100, "Hit ", " to play again.", key, mouse, pad, FontLucida18);
    std::vector<uint8_t> rgb(TEST_GL_WIDTH * TEST_GL_HEIGHT * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    int lo = TEST_GL_WIDTH, hi = -1;
    for (int y = 0; y < TEST_GL_HEIGHT; ++y)
      for (int x = 0; x < TEST_GL_WIDTH; ++x)
        if (rgb[(y * TEST_GL_WIDTH + x) * 3] > 128) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
    return {lo, hi};
  }
};

TEST_F(ButtonPromptTest, MeasuredWidthIsDrawnWidth) {
  struct {
    const char* what;
    uint32_t device;
    const char* key;
    bool mouse_icon;
  } const cases[] = {
      {"keyboard, key text: plain text", MOUSEKEYBOARD_ACTIVE, "Escape", false},
      {"gamepad: pad icon", GAMEPAD_ACTIVE, "Escape", false},
      {"keyboard with a mouse icon: icon, or key", MOUSEKEYBOARD_ACTIVE, "Escape", true},
  };
  float widths[3];
  int k = 0;
  for (const auto& c : cases) {
    ActiveInputDevice = c.device;
    const uint32_t mouse = c.mouse_icon ? icon : 0;
    const float w = frontend::MeasureButtonPrompt("Hit ", " to play again.", c.key, mouse, icon, FontLucida18);
    widths[k++] = w;
    const auto [lo, hi] = Drawn(c.key, mouse, icon);
    ASSERT_GE(hi, lo) << c.what;
    // The ink lies inside the measured box, centred on x, and fills most of it.
    EXPECT_GE(lo, int(160 - w / 2) - 1) << c.what;
    EXPECT_LE(hi, int(160 + w / 2) + 1) << c.what;
    EXPECT_GT(float(hi - lo + 1), w - 2 * FontLucida18.GetStringWidth("i") - 2) << c.what;
  }
  // The icon replaces the key text; the mouse icon adds " or Escape".
  EXPECT_LT(widths[1], widths[0]);
  EXPECT_GT(widths[2], widths[1]);
}

}  // namespace
