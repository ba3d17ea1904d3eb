// The small widgets and drawing helpers of the screens: panels, the button prompt, the text
// entry box, the link button; the clock that drives pulses and blinks.
#pragma once

#include <cstdint>
#include <string>

#include "base/gl/simple_font.h"

namespace frontend {

// The frame clock in seconds (the start of this frame), or the fixed clock of the test mode.
double FrameClock();
extern double FixedFrameClock;  // below 0: the real clock

// A white panel of alpha 0.7 (or the given alpha) with a black one-pixel outline.
// One filled quad in the current colour at depth z.
void Quad(float x0, float y0, float x1, float y1, float z);
void DrawPanel(float x0, float y0, float x1, float y1, float z, float alpha = 0.7f);

// prefix + the left mouse button's icon (the pad's A button with a gamepad) + suffix: its width,
// and drawn centred on cx in the choosers' blue.
float MeasurePrompt(const char* prefix, const char* suffix, const morricklib::simple_font& font);
void DrawPrompt(float cx, float y, const char* prefix, const char* suffix, const morricklib::simple_font& font);

// The masking character of a hidden text entry.
constexpr char TEXT_MASK_CHAR = char(0xB7);

// The text the entry box shows: the text itself or as many mask characters.
std::string TextEntryShown(const std::string& text, bool masked);
// Draws the text entry box for this frame; returns TypingFinished.
bool TextEntryBox(const char* Title, bool Masked);
// Called by each text entry box drawn, with what it shows, when set (the test mode's trace).
extern void (*TextEntryTrace)(const char* title, const std::string& shown);

// The version at the window's top right corner, as the main menu, the match menu and the
// settings screen show it.
void DrawVersionText();

// A clickable text; true when the left button went down over it in this frame.
bool LinkButton(float dt, float MouseX, float MouseY, const char* text, const char* help, float x, float y,
                const morricklib::simple_font& font, uint32_t flags);

}  // namespace frontend
