// Maps SDL key codes onto the Windows virtual keys the game is written in.
#include "platform/keys.h"

#include <SDL.h>

namespace platform {

namespace {

// The table of these rows is searched in both directions. Several key codes may share a virtual
// key, and then the row listed first decides the way back.
struct key_pair {
  SDL_Keycode keycode;
  int vk;
};

// Both shift, control and alt keys report the undivided virtual key, as the window messages did.
constexpr key_pair Pairs[] = {
    {SDLK_BACKSPACE, VK_BACK},     {SDLK_TAB, VK_TAB},           {SDLK_RETURN, VK_RETURN},
    {SDLK_KP_ENTER, VK_RETURN},    {SDLK_LSHIFT, VK_SHIFT},      {SDLK_RSHIFT, VK_SHIFT},
    {SDLK_LCTRL, VK_CONTROL},      {SDLK_RCTRL, VK_CONTROL},     {SDLK_LALT, VK_MENU},
    {SDLK_RALT, VK_MENU},          {SDLK_PAUSE, VK_PAUSE},       {SDLK_CAPSLOCK, VK_CAPITAL},
    {SDLK_ESCAPE, VK_ESCAPE},      {SDLK_SPACE, VK_SPACE},       {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},      {SDLK_END, VK_END},           {SDLK_HOME, VK_HOME},
    {SDLK_LEFT, VK_LEFT},          {SDLK_UP, VK_UP},             {SDLK_RIGHT, VK_RIGHT},
    {SDLK_DOWN, VK_DOWN},          {SDLK_PRINTSCREEN, VK_SNAPSHOT}, {SDLK_INSERT, VK_INSERT},
    {SDLK_DELETE, VK_DELETE},      {SDLK_KP_MULTIPLY, VK_MULTIPLY}, {SDLK_KP_PLUS, VK_ADD},
    {SDLK_KP_MINUS, VK_SUBTRACT},  {SDLK_KP_PERIOD, VK_DECIMAL}, {SDLK_KP_DIVIDE, VK_DIVIDE},
    {SDLK_NUMLOCKCLEAR, VK_NUMLOCK}, {SDLK_SCROLLLOCK, VK_SCROLL}, {SDLK_SEMICOLON, VK_OEM_1},
    {SDLK_EQUALS, VK_OEM_PLUS},    {SDLK_COMMA, VK_OEM_COMMA},   {SDLK_MINUS, VK_OEM_MINUS},
    {SDLK_PERIOD, VK_OEM_PERIOD},  {SDLK_SLASH, VK_OEM_2},       {SDLK_BACKQUOTE, VK_OEM_3},
    {SDLK_LEFTBRACKET, VK_OEM_4},  {SDLK_BACKSLASH, VK_OEM_5},   {SDLK_RIGHTBRACKET, VK_OEM_6},
    {SDLK_QUOTE, VK_OEM_7},
};

// Listed one by one because SDL numbers keypad 0 after keypad 9. The index is the digit, which
// both directions rely on.
constexpr SDL_Keycode Numpad[10] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                                    SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
// SDL's codes for F13 and up do not follow on from F12, so an offset from F1 would not do. Index 0
// is F1.
constexpr SDL_Keycode Function[24] = {SDLK_F1,  SDLK_F2,  SDLK_F3,  SDLK_F4,  SDLK_F5,  SDLK_F6,  SDLK_F7,  SDLK_F8,
                                      SDLK_F9,  SDLK_F10, SDLK_F11, SDLK_F12, SDLK_F13, SDLK_F14, SDLK_F15, SDLK_F16,
                                      SDLK_F17, SDLK_F18, SDLK_F19, SDLK_F20, SDLK_F21, SDLK_F22, SDLK_F23, SDLK_F24};

}  // namespace

// Letters and digits are consecutive in both numberings and are shifted: SDLK_d lies 3 after
// SDLK_a and gives 'A' + 3, which is 'D'. The remaining keys are looked up, with the position in
// the two arrays giving the offset from VK_NUMPAD0 or VK_F1.
int VirtualKeyFromKeycode(int32_t keycode) {
  if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
  if (keycode >= SDLK_0 && keycode <= SDLK_9) return '0' + (keycode - SDLK_0);
  for (int i = 0; i < 10; ++i)
    if (Numpad[i] == keycode) return VK_NUMPAD0 + i;
  for (int i = 0; i < 24; ++i)
    if (Function[i] == keycode) return VK_F1 + i;
  for (const key_pair& p : Pairs)
    if (p.keycode == keycode) return p.vk;
  return 0;
}

// Not an exact inverse where keys were merged: SDLK_RSHIFT becomes VK_SHIFT, which comes back as
// SDLK_LSHIFT, and VK_RETURN gives the main Return key, not the keypad's Enter.
int32_t KeycodeFromVirtualKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return SDLK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return SDLK_0 + (vk - '0');
  // The range checks here and below keep the index inside the arrays: 0x65 gives Numpad[5], and
  // VK_F24 gives Function[23], the last entry.
  if (vk >= VK_NUMPAD0 && vk < VK_NUMPAD0 + 10) return Numpad[vk - VK_NUMPAD0];
  if (vk >= VK_F1 && vk <= VK_F24) return Function[vk - VK_F1];
  for (const key_pair& p : Pairs)
    if (p.vk == vk) return p.keycode;
  // The mouse buttons' virtual keys end here too, as no table holds them.
  return 0;
}

}  // namespace platform
