// Frames drawn into a real offscreen context: the clear colour of the state, the scope and
// binocular overlays, the portrait strip through the highlight program; game initialisation
// against a content package made here; window messages through the window system's queue.
#include <GL/glew.h>
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/camera.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/gl/simple_font.h"
#include "base/image/image.h"
#include "fake_services.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "platform/window.h"
#include "shell/data_directory.h"
#include "shell/game_init.h"
#include "shell/input_text.h"
#include "shell/window_proc.h"
#include "shell/render_overlay.h"
#include "shell/render_world.h"
#include "support/gl_context.h"

namespace {

namespace fs = std::filesystem;

class gl_services : public fake_services {
 public:
  uint32_t state_under_modals = ~0u;
  uint32_t sniper_mode = 0, zoom = 0;
  bool safety_off = false;
  std::map<const character_data*, int> marks;
  uint32_t portrait = 0;

  uint32_t LastNonModalGameState() override {
    return state_under_modals != ~0u ? state_under_modals : GameState;
  }
  uint32_t SniperCameraMode() override { return sniper_mode; }
  uint32_t BinocularsZoomIndex() override { return zoom; }
  bool SniperSafetyOff() override { return safety_off; }
  int MarkedMode(const character_data* c) override { return marks[c]; }
  bool CompareForPortraits(const character_data* a, const character_data* b) override {
    return marks[a] > marks[b];
  }
  uint32_t PortraitTexture(const character_data*) override { return portrait; }

  // A party: coloured cells over the whole window at several depths, each marking the stencil.
  bool world = false;
  bool HasLevel() override { return world; }
  void RenderTerrain(bool second_pass) override {
    if (!world || second_pass) return;
    const float W = float(WindowWidth), H = float(WindowHeight);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, W, 0, H, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    glStencilFunc(GL_ALWAYS, 7, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glBegin(GL_QUADS);
    for (int i = 0; i * 13 < int(W); ++i)
      for (int j = 0; j * 11 < int(H); ++j) {
        glColor3ub(uint8_t(i * 37 + j * 5), uint8_t(j * 71), uint8_t((i + j) * 53));
        const float z = float((i * 7 + j * 3) % 10) / 10 - 0.45f, x = float(i * 13), y = float(j * 11);
        glVertex3f(x - 3, y - 2, z), glVertex3f(x + 16, y - 2, z), glVertex3f(x + 16, y + 13, z),
            glVertex3f(x - 3, y + 13, z);
      }
    glEnd();
    glPopAttrib();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
};

image Picture(uint32_t w, uint32_t h, uint8_t (*pixel)(uint32_t x, uint32_t y, uint32_t c, uint32_t w, uint32_t h)) {
  image im(w, h, 4, true);
  im.top_down = false;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 4; ++c) im.Pixel(x, y, c, true) = pixel(x, y, c, w, h);
  return im;
}

uint32_t Texture(const image& im) {
  uint32_t target = 0;
  return CreateTextureFromImage(im, &target);
}

// Opaque black with a clear round hole in the middle, as a scope picture is.
uint8_t ScopePixel(uint32_t x, uint32_t y, uint32_t c, uint32_t w, uint32_t h) {
  const float dx = float(x) + 0.5f - w / 2.0f, dy = float(y) + 0.5f - h / 2.0f;
  const bool hole = dx * dx + dy * dy < (w / 3.0f) * (w / 3.0f);
  return c == 3 ? (hole ? 0 : 255) : 0;
}
uint8_t WhitePixel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 255; }

// The scope's picture as the content's is drawn: one opaque colour around a lens that fades in over
// a coloured rim.
uint8_t FramedScopePixel(uint32_t x, uint32_t y, uint32_t c, uint32_t w, uint32_t h) {
  const float dx = float(x) + 0.5f - w / 2.0f, dy = float(y) + 0.5f - h / 2.0f;
  const float d = std::sqrt(dx * dx + dy * dy) / (w / 2.0f);
  if (c == 3) return uint8_t(std::lround(std::clamp((d - 0.55f) / 0.15f, 0.0f, 1.0f) * 255));
  const uint8_t rim[3] = {200, 180, 60}, frame[3] = {40, 30, 20};
  return d > 0.6f && d < 0.66f ? rim[c] : frame[c];
}
// The same with one texel of its edge another colour: the frame is no longer one colour.
uint8_t UnevenScopePixel(uint32_t x, uint32_t y, uint32_t c, uint32_t w, uint32_t h) {
  return x == 0 && y == h / 2 && c == 0 ? 41 : FramedScopePixel(x, y, c, w, h);
}

class FrameGLTest : public VqGLTest {
 protected:
  void SetUp() override {
    VqGLTest::SetUp();
    ResetFrameGlobals(&services);
    services.connection_state = 0;
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    SetViewportSize(WindowWidth, WindowHeight);
  }
  void TearDown() override {
    ScopePictureFrame = picture_frame();
    for (uint32_t* t : {&SniperScopeTexId, &SniperCrosshairsTexId, &services.portrait}) {
      if (*t) glDeleteTextures(1, t);
      *t = 0;
    }
    if (HighlightFragmentShader && GLEW_ARB_fragment_program) glDeleteProgramsARB(1, &HighlightFragmentShader);
    HighlightFragmentShader = 0;
    HighlightPath = highlight_path::None;
    WindowWidth = 1280;
    WindowHeight = 720;
    RestoreFrameGlobals();
    // What the frames left on the window system's queue (the pointer put back into an open
    // window) is not the next test's input.
    platform::window_event e;
    while (platform::PollWindowEvent(&e)) {
    }
    VqGLTest::TearDown();
  }
  static std::vector<uint8_t> Pixel(int x, int y) { return ReadPixelsRGBA(x, y, 1, 1); }

  gl_services services;
};

TEST_F(FrameGLTest, ClearColourOfTheStateUnderTheModals) {
  struct {
    uint32_t state, under;
    uint8_t r, g, b;
  } cases[] = {
      {MAIN_MENU, ~0u, 217, 217, 191},
      {PRACTICE_SPY, ~0u, 64, 64, 64},
      {MODAL_YESNO, PRACTICE_SPY, 64, 64, 64},
      {MODAL_YESNO, MAIN_MENU, 217, 217, 191},
      {SPY_SERVER_CHOOSE_SPY, ~0u, 217, 217, 191},
  };
  for (const auto& c : cases) {
    GameState = c.state;
    services.state_under_modals = c.under;
    Idle();
    const auto p = Pixel(TEST_GL_WIDTH / 2, TEST_GL_HEIGHT / 2);
    EXPECT_NEAR(p[0], c.r, 1) << c.state;
    EXPECT_NEAR(p[1], c.g, 1) << c.state;
    EXPECT_NEAR(p[2], c.b, 1) << c.state;
  }
}

// Start-up leaves the portraits to the first screen that shows them; they are framed by the camera
// start-up had, whatever the camera is when they are made.
struct portrait_run {
  int count = 0;
  morricklib::vector_3 camera_position;
};
portrait_run* PortraitRun = nullptr;

TEST_F(FrameGLTest, PortraitsWaitForTheFirstScreenThatShowsThemAndUseTheStartUpCamera) {
  portrait_run run;
  PortraitRun = &run;
  const camera saved = Camera;
  Camera.Position = morricklib::vector_3(1, 2, 3);
  DeferPortraits([] {
    ++PortraitRun->count;
    PortraitRun->camera_position = Camera.Position;
  });
  Camera.Position = morricklib::vector_3(7, 8, 9);
  Camera.Target = morricklib::vector_3(7, 8, 9);
  const struct {
    uint32_t state, under;
    int made;
  } frames[] = {
      {MAIN_MENU, ~0u, 0},     {IN_LOBBY, ~0u, 0}, {MODAL_YESNO, PRACTICE_CHOOSE_LEVEL, 0},
      {PRACTICE_CHOOSE_LEVEL, ~0u, 0}, {MODAL_YESNO, PRACTICE_SNIPER, 1}, {PRACTICE_SNIPER, ~0u, 1},
      {PRACTICE_RESULTS, ~0u, 1},
  };
  for (const auto& f : frames) {
    GameState = f.state;
    services.state_under_modals = f.under;
    Idle();
    EXPECT_EQ(run.count, f.made) << f.state;
  }
  EXPECT_FALSE(PortraitsPending());
  EXPECT_EQ(run.camera_position.x, 1.0f);
  EXPECT_EQ(run.camera_position.z, 3.0f);
  EXPECT_EQ(Camera.Target.x, 7.0f);  // the frame's camera is back
  Camera = saved;
  PortraitRun = nullptr;
}

TEST_F(FrameGLTest, ScopeOverlay) {
  InitDefaultFont();
  GameState = PRACTICE_SNIPER;
  services.camera_mode = 2;
  SniperScopeTexId = Texture(Picture(64, 64, &ScopePixel));
  ASSERT_NE(SniperScopeTexId, 0u);
  struct {
    bool safety_off;
    int text_channel;  // green for "safety: on", red for "safety: off"
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    services.safety_off = c.safety_off;
    Idle();
    // The picture covers a square of side H/2 centred on the window; its edge repeats outward.
    const auto centre = Pixel(TEST_GL_WIDTH / 2, TEST_GL_HEIGHT / 2);
    EXPECT_NEAR(centre[0], 64, 1);
    EXPECT_EQ(Pixel(2, 2)[0], 0);
    EXPECT_EQ(Pixel(TEST_GL_WIDTH - 3, TEST_GL_HEIGHT - 3)[1], 0);
    // The safety text sits up and right of the scope, at (W/2 + s, H/2 + s) with s = H/4.
    const int s = TEST_GL_HEIGHT / 4;
    const auto area = ReadPixelsRGBA(TEST_GL_WIDTH / 2 + s, TEST_GL_HEIGHT / 2 + s, 60, 12);
    int lit = 0;
    for (size_t i = 0; i < area.size(); i += 4) lit += area[i + c.text_channel] > 200 && area[i + 2] < 50;
    EXPECT_GT(lit, 5) << c.safety_off;
  }
}

// What the player sees through the raised scope, colour and depth, is the party and the portrait
// strip under the scope's picture drawn over the whole window with the safety text on it; they are
// drawn only where the picture can let them through.
struct scope_reference {
  uint32_t texture = 0;
  bool safety_off = false;
} ScopeReference;

TEST_F(FrameGLTest, RaisedScopeShowsThePartyOnlyThroughItsLens) {
  InitDefaultFont();
  GameState = PRACTICE_SNIPER;
  VisibleSfxTimer = 0;
  services.world = true;
  // The portrait strip too lies under the picture's frame.
  services.portrait = Texture(Picture(8, 8, &WhitePixel));
  services.characters = {FakeCharacter(0), FakeCharacter(1)};
  const int W = TEST_GL_WIDTH, H = TEST_GL_HEIGHT;
  auto depth = [&] {
    std::vector<uint32_t> d(size_t(W) * H);
    glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, d.data());
    return d;
  };
  auto stencil = [&](int x, int y) {
    uint8_t s = 0;
    glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
    return int(s);
  };
  struct {
    const char* what;
    uint8_t (*pixel)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    bool safety_off, mipmapped;
    int corner_stencil;  // the party's mark in the window's corner, under the picture
  } cases[] = {
      {"framed", &FramedScopePixel, false, false, 0},
      {"framed, safety off", &FramedScopePixel, true, false, 0},
      {"an uneven frame", &UnevenScopePixel, false, false, 7},
      {"mipmapped", &FramedScopePixel, false, true, 7},
  };
  for (const auto& c : cases) {
    SniperScopeTexId = Texture(Picture(64, 64, c.pixel));
    if (c.mipmapped) {
      glBindTexture(GL_TEXTURE_2D, SniperScopeTexId);
      glGenerateMipmap(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    ScopePictureFrame = ReadPictureFrame(SniperScopeTexId);
    EXPECT_EQ(ScopePictureFrame.texture != 0, c.corner_stencil == 0) << c.what;
    services.safety_off = c.safety_off;

    // The reference: the party with the scope down, then the picture over the whole window as the
    // last thing before the frame is shown.
    services.camera_mode = 0;
    ScopeReference = {SniperScopeTexId, c.safety_off};
    FrameEnvironment.swap_buffers = [] {
      const float W = float(WindowWidth), H = float(WindowHeight), s = H / 4;
      PushOrthoPixels(false);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glColor4f(1, 1, 1, 1);
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, ScopeReference.texture);
      const float u = W * 0.25f / s, v = H * 0.25f / s;
      glBegin(GL_QUADS);
      glTexCoord2f(0.5f - u, 0.5f - v), glVertex3f(0, 0, -0.21f);
      glTexCoord2f(0.5f + u, 0.5f - v), glVertex3f(W, 0, -0.21f);
      glTexCoord2f(0.5f + u, 0.5f + v), glVertex3f(W, H, -0.21f);
      glTexCoord2f(0.5f - u, 0.5f + v), glVertex3f(0, H, -0.21f);
      glEnd();
      glDisable(GL_TEXTURE_2D);
      if (ScopeReference.safety_off)
        glColor3f(1, 0, 0);
      else
        glColor3f(0, 1, 0);
      DrawDefaultFontStringWithOrtho(W / 2 + s, H / 2 + s, ScopeReference.safety_off ? "safety: off" : "safety: on");
      glDisable(GL_BLEND);
      PopOrthoPixels();
    };
    Idle();
    const std::vector<uint8_t> want = ReadPixelsRGBA(0, 0, W, H);
    const std::vector<uint32_t> want_depth = depth();
    EXPECT_EQ(stencil(2, 2), 7) << c.what;

    services.camera_mode = 2;
    FrameEnvironment.swap_buffers = [] {};
    Idle();
    const std::vector<uint8_t> got = ReadPixelsRGBA(0, 0, W, H);
    int wrong = 0, first = -1;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != want[i] && wrong++ == 0) first = int(i / 4);
    EXPECT_EQ(wrong, 0) << c.what << ": first at (" << first % W << ", " << first / W << ")";
    EXPECT_TRUE(depth() == want_depth) << c.what;
    // The lens, a little more than H/2 across in the middle, is the party's; the corners not.
    EXPECT_EQ(stencil(W / 2, H / 2), 7) << c.what;
    EXPECT_EQ(stencil(W / 2 - H / 6, H / 2), 7) << c.what;
    for (const auto& [x, y] : {std::pair{2, 2}, {W - 3, H - 3}, {W / 2, H - 20}})
      EXPECT_EQ(stencil(x, y), c.corner_stencil) << c.what << " at " << x << ", " << y;
    glDeleteTextures(1, &SniperScopeTexId);
    SniperScopeTexId = 0;
  }
}

TEST_F(FrameGLTest, BinocularsUnzoomedShowOnlyTheCrosshairs) {
  GameState = PRACTICE_SNIPER;
  services.camera_mode = 2;
  services.sniper_mode = 1;
  SniperCrosshairsTexId = Texture(Picture(8, 8, &WhitePixel));
  Idle();
  EXPECT_NEAR(Pixel(5, TEST_GL_HEIGHT - 5)[0], 64, 1);                // no binocular picture
  EXPECT_EQ(Pixel(TEST_GL_WIDTH / 2, TEST_GL_HEIGHT / 2)[0], 255);   // the crosshairs, H/50 around the centre
}

TEST_F(FrameGLTest, PortraitStripScalesMarkedGuests) {
  if (!GLEW_ARB_fragment_program) GTEST_SKIP() << "no ARB fragment programs";
  const char program[] =
      "!!ARBfp1.0\nTEMP t;\nTEX t, fragment.texcoord[0], texture[0], 2D;\n"
      "MUL t, t, program.local[0];\nMUL result.color, t, fragment.color;\nEND\n";
  glGenProgramsARB(1, &HighlightFragmentShader);
  glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, HighlightFragmentShader);
  glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(sizeof program - 1), program);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  HighlightPath = highlight_path::ARB;
  services.portrait = Texture(Picture(8, 8, &WhitePixel));
  character_data* low = FakeCharacter(0);
  character_data* high = FakeCharacter(1);
  services.characters = {low, high};
  services.marks[low] = -1;
  services.marks[high] = 1;
  GameState = PRACTICE_SNIPER;
  Idle();
  // h = min(240 x 0.12, 318 / 2 - 2) = 28.8; x0 = (320 - 30.8 x 2 + 2) / 2 = 130.2; the marked-up guest first.
  EXPECT_FLOAT_EQ(PortraitStripHeight, 28.8f);
  EXPECT_FLOAT_EQ(PortraitStripX0(320, 28.8f, 2), 130.2f);
  EXPECT_EQ(Pixel(145, 24)[0], 255);       // 2.25, saturated
  EXPECT_NEAR(Pixel(176, 24)[0], 51, 2);   // 0.2
  EXPECT_NEAR(Pixel(100, 24)[0], 64, 1);   // beside the strip
}

TEST_F(FrameGLTest, MessagesThroughTheWindowSystemQueue) {
  using k = platform::window_message_kind;
  struct {
    platform::window_message in;
  } cases[5];
  cases[0].in.kind = k::KeyDown, cases[0].in.vk = 'W';
  cases[1].in.kind = k::KeyUp, cases[1].in.vk = platform::VK_F5;
  cases[2].in.kind = k::Char, snprintf(cases[2].in.text, sizeof cases[2].in.text, "t");
  cases[3].in.kind = k::MouseWheel, cases[3].in.wheel = -240;
  cases[4].in.kind = k::ButtonDown, cases[4].in.button = platform::VK_RBUTTON;
  for (const auto& c : cases) ASSERT_TRUE(platform::PushWindowMessage(nullptr, c.in));
  std::vector<platform::window_message> got;
  platform::window_event e;
  while (platform::PollWindowEvent(&e)) {
    platform::window_message out;
    if (platform::TranslateWindowEvent(e.native, &out) && out.kind != k::Other) got.push_back(out);
  }
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const auto& in = cases[i].in;
    EXPECT_EQ(int(got[i].kind), int(in.kind)) << i;
    EXPECT_EQ(got[i].vk, in.vk) << i;
    EXPECT_STREQ(got[i].text, in.text) << i;
    EXPECT_EQ(got[i].wheel, in.wheel) << i;
    EXPECT_EQ(got[i].button, in.button) << i;
  }
  // Every letter, digit and function key survives the trip through the key codes.
  for (int vk = 1; vk < 256; ++vk) {
    const int32_t code = platform::KeycodeFromVirtualKey(vk);
    if (code) {
      EXPECT_EQ(platform::VirtualKeyFromKeycode(code), vk) << vk;
    }
  }
  for (int vk : {int('A'), int('Z'), int('0'), platform::VK_F1, platform::VK_F24, platform::VK_OEM_2})
    EXPECT_NE(platform::KeycodeFromVirtualKey(vk), 0) << vk;
}

TEST_F(FrameGLTest, ScreenshotsCountUpWithinOneSecond) {
  const std::string saved = AppDataDirectory;
  AppDataDirectory = DataDir();
  Idle();
  // Two presses inside one second differ only in the number before the extension.
  std::string first, second;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(DataPath("screenshots"));
    first = TakeScreenshot();
    second = TakeScreenshot();
    if (first.size() == second.size() && first.substr(0, first.size() - 6) == second.substr(0, second.size() - 6))
      break;
  }
  AppDataDirectory = saved;
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.substr(first.size() - 6), "-0.png");
  EXPECT_EQ(second.substr(second.size() - 6), "-1.png");
  EXPECT_EQ(first.substr(0, first.size() - 6), second.substr(0, second.size() - 6));
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(DataPath("screenshots")));
  EXPECT_EQ(fs::path(first).filename().string().rfind("Velquist-v0.1.2805.0-", 0), 0u);
  image shot;
  ASSERT_TRUE(LoadImageByExtension(first.c_str(), shot));
  EXPECT_EQ(shot.width, uint32_t(TEST_GL_WIDTH));
  EXPECT_EQ(VisibleSfxText, fs::path(second).filename().string());
  EXPECT_NE(CapturedLog().find("Screenshot: " + fs::path(second).filename().string()), std::string::npos);
}

// F5 saves the frame the player is shown: the next one, read once it is drawn and before its swap.
// After a swap the back buffer holds nothing defined (here the swap leaves it magenta). (The read
// buffer left on the front one is met in a real window only: screenshot_e2e_test.cpp.) Every press
// handled before that frame is a picture of its own, numbered from 0 within the second, each a
// whole frame; the frames after save nothing more.
TEST_F(FrameGLTest, EveryF5PressSavesTheNextFrameAsDrawnBeforeItsSwap) {
  struct data_directory {
    std::string saved = AppDataDirectory;
    ~data_directory() { AppDataDirectory = saved; }
  } restore;
  AppDataDirectory = DataDir();
  FrameEnvironment.swap_buffers = [] {
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  GameState = PRACTICE_SPY;  // cleared to grey 64
  for (const int presses : {1, 2, 3}) {
    SCOPED_TRACE(presses);
    fs::remove_all(DataPath("screenshots"));
    Idle();
    for (int i = 0; i < presses; ++i)
      for (const auto kind : {platform::window_message_kind::KeyDown, platform::window_message_kind::KeyUp}) {
        platform::window_message m;
        m.kind = kind;
        m.vk = platform::VK_F5;
        HandleKeyMessage(m);
      }
    EXPECT_FALSE(fs::exists(DataPath("screenshots")) && !fs::is_empty(DataPath("screenshots")))
        << "the picture was taken before the next frame was drawn";
    Idle();
    Idle();  // one picture per press
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(DataPath("screenshots"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), size_t(presses));
    for (int i = 0; i < presses; ++i) {
      SCOPED_TRACE(names[i]);
      const std::string& name = names[i];
      EXPECT_EQ(name.substr(name.size() - 6), "-" + std::to_string(i) + ".png");
      EXPECT_EQ(name.substr(0, name.size() - 6), names[0].substr(0, names[0].size() - 6));
      image shot;
      ASSERT_TRUE(LoadImageByExtension(DataPath("screenshots/" + name).c_str(), shot));
      ASSERT_EQ(shot.width, uint32_t(TEST_GL_WIDTH));
      ASSERT_EQ(shot.height, uint32_t(TEST_GL_HEIGHT));
      // Rows bottom first, B, G, R; the frame's grey is all there is below the overlay's texts.
      int grey = 0, magenta = 0;
      for (uint32_t y = 0; y < shot.height / 2; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) {
          const int b = shot.Pixel(x, y, 0, false), g = shot.Pixel(x, y, 1, false), r = shot.Pixel(x, y, 2, false);
          grey += std::abs(r - 64) <= 1 && std::abs(g - 64) <= 1 && std::abs(b - 64) <= 1;
          magenta += r > 200 && g < 50 && b > 200;
        }
      EXPECT_EQ(magenta, 0);
      EXPECT_GT(grey, int(shot.width * shot.height / 2) * 9 / 10);
    }
  }
}

// --- initialisation against a content package ---

bool AddEntry(archive* a, const std::string& name, const std::string& bytes) {
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, la_int64_t(bytes.size()));
  const bool ok = archive_write_header(a, e) == ARCHIVE_OK &&
                  archive_write_data(a, bytes.data(), bytes.size()) == la_ssize_t(bytes.size());
  archive_entry_free(e);
  return ok;
}

class GameInitGLTest : public FrameGLTest {
 protected:
  std::string Png(const image& im) {
    const std::string path = DataPath("picture.png");
    EXPECT_TRUE(SaveImageByExtension(path.c_str(), im));
    return ReadFile(path);
  }
  // A package with the shell's pictures and the highlight program, and nothing else.
  void RegisterShellPackage() {
    const std::string package = DataPath("content.kx");
    archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    ASSERT_EQ(archive_write_open_filename(a, package.c_str()), ARCHIVE_OK);
    ASSERT_TRUE(AddEntry(a, "content/images/unknown-portrait.png", Png(Picture(8, 8, &WhitePixel))));
    ASSERT_TRUE(AddEntry(a, "content/images/scope32.png", Png(Picture(32, 32, &ScopePixel))));
    ASSERT_TRUE(AddEntry(a, "content/textures/sniperscope.png", Png(Picture(64, 64, &ScopePixel))));
    ASSERT_TRUE(AddEntry(a, "content/textures/sniperbinoculars.png", Png(Picture(16, 8, &WhitePixel))));
    ASSERT_TRUE(AddEntry(a, "content/shaders/fragment/highlight.txt",
                         "!!ARBfp1.0\nTEMP t;\nTEX t, fragment.texcoord[0], texture[0], 2D;\n"
                         "MUL t, t, program.local[0];\nMUL result.color, t, fragment.color;\nEND\n"));
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    ASSERT_TRUE(RegisterPackage(package.c_str()));
  }
  void ShutdownAndForget() {
    ShutdownGame();
    UnregisterPackages();
    for (uint32_t* t : {&UnknownPortraitTexture, &SniperBinocularsTexId, &SniperScopeTexId}) {
      glDeleteTextures(1, t);
      *t = 0;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
  }
};

// Counts the content loads, and what the tick of the current state found loaded.
class content_services : public gl_services {
 public:
  uint32_t LoadCharacters() override {
    Call("characters");
    return 1;
  }
  uint32_t LoadLevels() override {
    Call("levels");
    return 1;
  }
};
content_services* ContentServices = nullptr;

TEST_F(GameInitGLTest, CharactersAndLevelsWaitOnlyForTheFirstFrameOfTheMainMenu) {
  content_services content;
  ContentServices = &content;
  SetGameServices(&content);
  ASSERT_NO_FATAL_FAILURE(RegisterShellPackage());
  const auto loaded = [&] { return content.Count("characters") + content.Count("levels"); };

  // Not deferred: loaded by Initialize, once.
  Initialize(0, 1, 0, 0, false);
  EXPECT_EQ(loaded(), 2u);
  EXPECT_TRUE(GameContentLoaded());
  Idle();
  EXPECT_EQ(loaded(), 2u);
  ShutdownAndForget();

  // Deferred: the main menu's first frame goes without; the next frame loads, once.
  content.calls.clear();
  FrameCount = 0;
  GameState = MAIN_MENU;
  Initialize(0, 1, 0, 0, false, /*defer_content=*/true);
  EXPECT_EQ(loaded(), 0u);
  EXPECT_FALSE(GameContentLoaded());
  Idle();
  EXPECT_EQ(loaded(), 0u);
  EXPECT_EQ(FrameCount, 1u);
  Idle();
  EXPECT_EQ(content.calls, (std::vector<std::string>{"characters", "levels"}));
  Idle();
  EXPECT_EQ(loaded(), 2u);
  ShutdownAndForget();

  // Another screen from the first frame on, or reached during it: loaded before it is ticked or
  // drawn.
  for (const bool leave_during_the_first_frame : {false, true}) {
    content.calls.clear();
    FrameCount = 0;
    GameState = leave_during_the_first_frame ? MAIN_MENU : PRACTICE_CHOOSE_LEVEL;
    GameStateTicks[MAIN_MENU] = [](float) {
      ContentServices->Call("main menu tick");
      GameState = PRACTICE_CHOOSE_LEVEL;
    };
    GameStateTicks[PRACTICE_CHOOSE_LEVEL] = [](float) { ContentServices->Call("level chooser tick"); };
    Initialize(0, 1, 0, 0, false, /*defer_content=*/true);
    Idle();
    const std::vector<std::string> expected =
        leave_during_the_first_frame ? std::vector<std::string>{"main menu tick", "characters", "levels"}
                                     : std::vector<std::string>{"characters", "levels", "level chooser tick"};
    EXPECT_EQ(content.calls, expected) << leave_during_the_first_frame;
    EXPECT_TRUE(GameContentLoaded());
    ShutdownAndForget();
  }
  GameStateTicks[MAIN_MENU] = GameStateTicks[PRACTICE_CHOOSE_LEVEL] = nullptr;
  SetGameServices(&services);
  ContentServices = nullptr;
}

TEST_F(GameInitGLTest, LoadsWhatThePackageHoldsAndGoesOnWithoutTheRest) {
  ASSERT_NO_FATAL_FAILURE(RegisterShellPackage());

  Initialize(0, 1, 0, 0, false);
  const std::string log = CapturedLog();
  EXPECT_NE(UnknownPortraitTexture, 0u);
  // The scope's pictures wait for the first round.
  EXPECT_EQ(SniperScopeTexId, 0u);
  EXPECT_EQ(log.find("Initializing round textures...\n"), std::string::npos) << log;
  PrepareRoundContent();
  ASSERT_NE(SniperScopeTexId, 0u);
  const uint32_t scope = SniperScopeTexId;
  PrepareRoundContent();
  EXPECT_EQ(SniperScopeTexId, scope) << "loaded once";
  // The same pixels as loading the picture at once.
  const uint32_t eager = LoadTexture("content/textures/sniperscope.png", nullptr, nullptr, nullptr, nullptr, true);
  ASSERT_NE(eager, 0u);
  std::vector<uint8_t> lazy_pixels(64 * 64 * 4), eager_pixels(64 * 64 * 4, 1);
  glBindTexture(GL_TEXTURE_2D, SniperScopeTexId);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, lazy_pixels.data());
  glBindTexture(GL_TEXTURE_2D, eager);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, eager_pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &eager);
  EXPECT_EQ(lazy_pixels, eager_pixels);
  EXPECT_EQ(SniperScopeWidth, 64);
  EXPECT_FLOAT_EQ(SniperBinocularsAspect, 2.0f);
  int hx = 0, hy = 0;
  EXPECT_TRUE(platform::CursorHotSpot(ScopeCursor, &hx, &hy));
  EXPECT_EQ(hx, 16);
  EXPECT_EQ(hy, 16);
  if (GLEW_ARB_fragment_program) {
    EXPECT_NE(HighlightFragmentShader, 0u);
  }
  EXPECT_GT(ChatFont.Height, 0u);
  const std::string round_log = CapturedLog();
  for (const char* line : {"Fake initializing sound...\n", "Initializing fonts...\n", "Initializing textures...\n",
                           "init genrand w/", "Initializing round textures...\n",
                           "Missing content file \"content/textures/laser.jpg\": drawn without it\n",
                           "Missing content file \"content/fonts/digital-7 (mono).ttf\""})
    EXPECT_NE(round_log.find(line), std::string::npos) << line << "\n" << round_log;
  EXPECT_EQ(SniperLaserShapeTexId, 0u);

  ShutdownAndForget();
  EXPECT_EQ(HighlightFragmentShader, 0u);
  EXPECT_EQ(ScopeCursor, nullptr);
}

}  // namespace
