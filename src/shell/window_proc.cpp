/*
 * Turns window messages into the input, window and configuration state that the rest of the
 * program reads, and saves pictures of the frame. A native event is translated into a
 * window_message, and WindowProc then passes it to the handler for its kind. The handlers mostly
 * set shared flags and values, and the mouse ones compare each move with the one before.
 * Screenshot requests are only counted when made; the pictures are written later in one batch,
 * which needs the GL context and a drawn frame.
 */
#include "shell/window_proc.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/gl/gl_utils.h"
#include "base/log.h"
#include "base/utils.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/mouse_ray.h"
#include "shell/render_world.h"
#include "shell/startup.h"

using namespace platform;
using morricklib::vector_3;

namespace {

// The previous mouse-move message, to tell a real move from the window system repeating itself.
bool HaveLastMove = false;
int LastMoveX = 0, LastMoveY = 0;
uint32_t LastMoveButtons = 0;

// Without a configuration the value is dropped, so size and move messages may come while Config is
// null.
void SetConfigInt(const char* key, int value) {
  if (Config) SetSubPropertyInt(Config, key, value);
}

void UpdateGroundPoint() {
  vector_3 o, d;
  GetMouseRay(&o, &d);
  // A ray parallel to the floor meets it nowhere: the last point stays.
  if (d.z == 0.0f) return;
  // Solves o.z + t * d.z = 0 for the floor z = 0: with o.z = 10 and d.z = -0.5, t is 20.
  const float t = -o.z / d.z;
  vector_3 p = o + d * t;
  // An almost parallel ray can make t overflow; the last point stays then too.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  // Rounding can leave a tiny height, so the floor's zero is set exactly.
  p.z = 0.0f;
  MouseGroundPoint = p;
}

void OnSize(const window_message& m) {
  WindowWidth = m.x;
  WindowHeight = m.y;
  if (m.size_state == SIZE_MAXIMIZED) {
    WindowStyleMaximized = 1;
    SetConfigInt("window|maximize", 1);
  } else {
    WindowStyleMaximized = 0;
    SetConfigInt("window|maximize", 0);
    // Only a normal, non-empty size is stored, so the configuration keeps the size to go back to
    // after maximizing.
    if (m.size_state != SIZE_MINIMIZED && m.x != 0 && m.y != 0) {
      SetConfigInt("window|width", m.x);
      SetConfigInt("window|height", m.y);
    }
  }
  SetViewportSize(WindowWidth, WindowHeight);
}

void OnMove(const window_message& m) {
  // The stored position stays that of the normal window.
  if (m.maximized || m.minimized) return;
  SetConfigInt("window|x", m.x);
  SetConfigInt("window|y", m.y);
}

void OnMouseMove(const window_message& m) {
  if (!HaveLastMove || m.x != LastMoveX || m.y != LastMoveY || m.buttons != LastMoveButtons) {
    // The first message has no predecessor, so it counts neither as activity nor as movement of a
    // press.
    if (HaveLastMove) LastMouseMoveTime = GetTimeSeconds();
    if (HaveLastMove && IsLeftButtonDown() && (m.x != LastMoveX || m.y != LastMoveY)) LeftPressMoved = 1;
  }
  HaveLastMove = true;
  LastMoveX = m.x;
  LastMoveY = m.y;
  LastMoveButtons = m.buttons;
  // Window rows count from the top and the camera's from the bottom: at height 480, row 0 becomes
  // 479.
  Camera.HandleMouse(m.x, WindowHeight - 1 - m.y, GetMouseState(), false);
  if (!IsAltDown() && IsLeftButtonDown() && !ClickedCharacter) LeftDragged = 1;
  UpdateGroundPoint();
}

void OnButtonDown(const window_message& m) {
  LastMouseMoveTime = GetTimeSeconds();
  // A click on an unfocused window only sets the latch, and OnButtonUp ignores releases while it
  // is set.
  if (!WindowHasFocus) {
    IgnoreClickLatch = 1;
    return;
  }
  if (IsVirtualKeyHeld(VK_MENU)) return;
  if (m.button == VK_LBUTTON) {
    LeftButtonPressed = 1;
    LeftPressMoved = 0;
    // With no chooser open, a press takes the character, object and ground point under the mouse;
    // a character chooser takes the character alone, and a list waits for the release.
    if (ChooserType == CHOOSER_NONE) {
      ClickedCharacter = HoveredCharacter;
      ClickedObjectID = HoveredObjectID;
      ClickedNoCharacter = ClickedCharacter == nullptr;
      UpdateGroundPoint();
    } else if (ChooserType == CHOOSER_CHARACTER) {
      ClickedCharacter = HoveredCharacter;
    }
  } else if (m.button == VK_RBUTTON) {
    RightButtonPressed = 1;
    if (HoveredCharacter) RightClickedCharacter = HoveredCharacter;
  }
}

void OnButtonUp(const window_message& m) {
  LastMouseMoveTime = GetTimeSeconds();
  if (IgnoreClickLatch) return;
  if (m.button != VK_LBUTTON || IsVirtualKeyHeld(VK_MENU)) return;
  LeftButtonReleased = 1;
  ReleasedCharacter = HoveredCharacter;
  if (ChooserType == CHOOSER_LIST && ChooserHoverRow != -1) {
    ChooserChosen = 1;
    // The release is used up by the choice, so it is not also seen as an ordinary one.
    LeftButtonReleased = 0;
  }
}

void OnWheel(const window_message& m) {
  LastMouseMoveTime = GetTimeSeconds();
  // One wheel notch is 120. Smaller turns round up to a full step: 30 gives 0.25, then 1, while
  // 240 gives 2.
  float v = float(m.wheel) / 120.0f;
  if (v > 0 && v < 1) v = 1;
  if (v < 0 && v > -1) v = -1;
  MouseWheelDelta = v;
}

}  // namespace

void MainWindowProcNative(const void* native_event) {
  window_message m;
  if (TranslateWindowEvent(native_event, &m)) WindowProc(m);
}

void WindowProc(const window_message& m) {
  using k = window_message_kind;
  switch (m.kind) {
    case k::Quit:
    case k::Close: QuitRequested = true; break;
    case k::Move: OnMove(m); break;
    case k::Size: OnSize(m); break;
    case k::SetFocus: IgnoreMouseDelta = 1; break;
    case k::KillFocus:
      // Releases that happen while another window has the keyboard never reach this one.
      ClearVirtualKeyStates();
      break;
    case k::Paint: Idle(); break;
    case k::DeviceChange:
      Joysticks.Shutdown();
      Joysticks.Init();
      break;
    case k::MouseMove: OnMouseMove(m); break;
    case k::ButtonDown:
      SetVirtualKeyState(m.button, true);
      OnButtonDown(m);
      break;
    case k::ButtonUp:
      // Recorded before OnButtonUp can return early, so an ignored release does not leave the
      // button held.
      SetVirtualKeyState(m.button, false);
      OnButtonUp(m);
      break;
    case k::MouseWheel: OnWheel(m); break;
    case k::KeyDown:
    case k::KeyUp: HandleKeyMessage(m); break;
    case k::Char:
      HandleTextMessage(m.text);
      break;
    default: break;
  }
}

namespace {

// Presses since the last frame: each is a picture of its own, however many come before a frame.
int ScreenshotsRequested = 0;

// Returns the picture's path, or an empty string on failure.
std::string SaveFramePicture(const tm& local) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(AppDataDirectory) / "screenshots";
  if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
  ASSERT(fs::is_directory(folder, ec) && "IsDirectory(ScreenshotsDir)");
  for (int n = 0; n < 10000; ++n) {
    char pattern[260], name[260];
    // The name is built in two passes: this one writes n and turns each %% into %, leaving a
    // pattern for strftime to fill with the time.
    snprintf(pattern, sizeof pattern, "Velquist-v0.1.2805.0-%%Y%%m%%d-%%H-%%M-%%S-%d.png", n);
    if (strftime(name, sizeof name, pattern, &local) == 0) break;
    const fs::path path = folder / name;
    if (fs::exists(path, ec)) continue;
    // The picture is read from the buffer the frame was drawn into: the read buffer may have been
    // left on the front one (the portraits' copy does), which is no picture of the frame.
    GLint read = GL_BACK, draw = GL_BACK;
    glGetIntegerv(GL_READ_BUFFER, &read);
    glGetIntegerv(GL_DRAW_BUFFER, &draw);
    glReadBuffer(GLenum(draw));
    const bool saved = SaveScreenshot(path.c_str(), 0, 0, WindowWidth, WindowHeight, false);
    // Put back before the result is checked, so a failed save restores it too.
    glReadBuffer(GLenum(read));
    if (!saved) break;
    // Set after the pixels are read, so the text is not in its own picture.
    SetVisibleSfxText(name, 1.0f);
    LogPrintf(0, "Screenshot: %s\n", name);
    return path.string();
  }
  ASSERT(!"Screenshot failed!");
  return "";
}

tm LocalTimeNow() {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return local;
}

}  // namespace

void RequestScreenshot() { ++ScreenshotsRequested; }

bool TakeRequestedScreenshot() {
  if (ScreenshotsRequested <= 0) return false;
  // The presses of one frame share its time, so their pictures differ only in their numbers.
  const tm local = LocalTimeNow();
  bool saved = false;
  // The save stands left of ||, so an earlier success cannot skip it; the result is true if at
  // least one picture was written.
  for (; ScreenshotsRequested > 0; --ScreenshotsRequested) saved = !SaveFramePicture(local).empty() || saved;
  return saved;
}

void ScreenshotShown() {
  // The environment is read once, at the first call.
  static const bool stop = [] {
    const char* v = getenv(STOP_AFTER_SCREENSHOT_VARIABLE);
    return v && strcmp(v, "1") == 0;
  }();
  if (stop) platform::StopUntilContinued();
}

// Saves at once and leaves counted requests waiting.
std::string TakeScreenshot() { return SaveFramePicture(LocalTimeNow()); }
