// Stands in for the Windows message box and the clipboard, through SDL. A dialog is shown only
// in an interactive session with a display; under tests, in CI or headless it never blocks.
#include "platform/platform.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {

bool EnvSet(const char* name) {
  const char* v = getenv(name);
  return v && v[0];
}

bool VideoReady() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

dialog_answer Ask(const char* title, const char* text, const SDL_MessageBoxButtonData* buttons, int count,
                  Uint32 flags) {
  if (!CanShowDialogs() || !VideoReady()) return dialog_answer::None;
  SDL_MessageBoxData data = {};
  data.flags = flags;
  data.title = title;
  data.message = text;
  data.numbuttons = count;
  data.buttons = buttons;
  int hit = -1;
  if (SDL_ShowMessageBox(&data, &hit) != 0 || hit < 0) return dialog_answer::None;
  return dialog_answer(hit);
}

}  // namespace

bool CanShowDialogs() {
  if (EnvSet("VQ_UNDER_TEST") || EnvSet("CI")) return false;
  if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) return false;
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) return false;
  return isatty(STDIN_FILENO) || isatty(STDERR_FILENO) || EnvSet("XDG_SESSION_TYPE");
}

dialog_answer AskAbortRetryIgnore(const char* title, const char* text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {0, int(dialog_answer::Abort), "Abort"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(dialog_answer::Retry), "Retry"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, int(dialog_answer::Ignore), "Ignore"},
  };
  return Ask(title, text, buttons, 3, SDL_MESSAGEBOX_ERROR);
}

dialog_answer AskYesNo(const char* title, const char* text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(dialog_answer::Yes), "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, int(dialog_answer::No), "No"},
  };
  return Ask(title, text, buttons, 2, SDL_MESSAGEBOX_WARNING);
}

bool ShowMessage(const char* title, const char* text, bool error) {
  if (!CanShowDialogs() || !VideoReady()) return false;
  return SDL_ShowSimpleMessageBox(error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, title ? title : "",
                                  text ? text : "", nullptr) == 0;
}

bool SetClipboardText(const std::string& text) {
  if (!VideoReady()) return false;
  return SDL_SetClipboardText(text.c_str()) == 0;
}

std::string GetClipboardText() {
  if (!VideoReady() || !SDL_HasClipboardText()) return {};
  char* t = SDL_GetClipboardText();
  if (!t) return {};
  std::string s = t;
  SDL_free(t);
  return s;
}

}  // namespace platform
