// Text and marks that lie over the party (or over a box) must read whatever lies behind them: a
// cream wall, a guest's dark suit, the sky through a window. Each string is drawn first in black
// one pixel out in all eight directions and then in its own colour on top, so that a ring of black
// stands between every glyph and its surroundings; the colours themselves stay the game's. Lines
// (the mission boxes and check marks) get a black stroke two pixels wider under them.
#pragma once

#include "base/gl/simple_font.h"

namespace match_ui {

// As simple_font::DrawStringOrthoPixels, in the current colour (its alpha for the ring as well),
// inside a pixel projection the caller opened.
int DrawOutlinedString(const morricklib::simple_font& font, float x, float y, const char* text);
int DrawOutlinedString(const morricklib::simple_font& font, float x, float y, const char* start, const char* end);
// The same with its own pixel projection, as simple_font::DrawStringWithOrtho.
int DrawOutlinedStringWithOrtho(const morricklib::simple_font& font, float x, float y, const char* text);

// Draws the black stroke of the lines that draw(line width) draws next: draw is called with the
// width + 2 in black, and the caller then draws the lines themselves in their colour.
template <typename F>
void OutlineLines(float width, F draw);
void SetOutlineColour(float* saved_rgba);  // black at the current alpha; saves the colour
void RestoreColour(const float* saved_rgba);

template <typename F>
void OutlineLines(float width, F draw) {
  float saved[4];
  SetOutlineColour(saved);
  draw(width + 2);
  RestoreColour(saved);
}

}  // namespace match_ui
