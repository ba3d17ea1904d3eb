// Virtual-key codes: stands in for the Windows virtual keys, which the game's key bindings and
// key handling are written in (letters and digits are their own upper-case characters). SDL key
// codes are mapped onto them; keys without a Windows counterpart map to 0 and are ignored.
// Not supported: layout-dependent OEM keys beyond the US layout's punctuation.
#pragma once

#include <cstdint>

namespace platform {

constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
constexpr int VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E;
constexpr int VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E,
              VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70, VK_F4 = 0x73, VK_F5 = 0x74, VK_F24 = 0x87;
constexpr int VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
constexpr int VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE,
              VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;

// The virtual key of an SDL key code (SDL_Keycode value); 0 when it has none.
int VirtualKeyFromKeycode(int32_t keycode);
// The SDL key code of a virtual key (the inverse, for synthetic input); 0 when it has none.
int32_t KeycodeFromVirtualKey(int vk);

}  // namespace platform
