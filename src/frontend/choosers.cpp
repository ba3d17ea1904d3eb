/*
 * Runs the two full-screen pickers, one for characters and one for levels, each called once per
 * tick and returning null until something is picked. A click is handled over two ticks: the first
 * sets ChooserChosen, and the next call sees it, resets ChooserType and returns the entry at
 * ChooserIndex. Both get their title and arrows from RenderAndHittestChooser, then apply
 * ChooserStep plus the mouse wheel themselves. The character picker needs SetupChooseCharacters
 * first, because ChooserIndex counts through a shuffled table there, and it moves the shown
 * character in and out of the object manager every tick.
 */
#include "frontend/choosers.h"

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "base/math1d.h"
#include "base/profiler.h"
#include "base/random.h"
#include "frontend/chooser.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_states.h"
#include "frontend/practice.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "shell/mouse_ray.h"
#include "shell/render_world.h"
#include "shell/startup.h"
#include "skeletal/model.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace frontend {

// Maps a chooser position to an index in LoadedCharacters. One byte per entry is why positions
// stop at 256. Before SetupChooseCharacters fills it the table holds zeros, so each position would
// name the first character.
uint8_t ShuffledCharacters[256];

namespace {

using character::character_data;
using object_system::object;

// The character on show, or null. It is set only for a character that has an Object, so
// HideChooserCharacter can use the Object without testing it.
character_data* Current = nullptr;

uint32_t RosterSize() { return uint32_t(character::LoadedCharacters.size()); }

// Null for a position past the roster or the table, and also for a table entry past the roster,
// which can happen if the roster shrinks after the shuffle. A negative position cast to unsigned
// is huge and fails the first test.
character_data* AtPosition(uint32_t position) {
  const uint32_t n = RosterSize();
  if (position >= n || position >= 256) return nullptr;
  const uint32_t k = ShuffledCharacters[position];
  return k < n ? character::LoadedCharacters[k] : nullptr;
}

bool Unmanaged(const character_data* c) { return c->Object && (c->Object->Flags & object::UNMANAGED); }

// A white box with a black outline holding lines of FontLucida9, lower-left corner 2 pixels right
// of and above the mouse.
void ToolTip(float mx, float my, const char* text, float wrap_width) {
  // Wrapping edits this copy in place and leaves the lines separated by NULs, which is why the
  // loop below steps by strlen + 1.
  std::string lines = text;
  float widest = 0;
  int count = 1;
  if (wrap_width > 0)
    count = WrapTextToWidth(lines, wrap_width, &FontLucida9, &widest, nullptr);
  else
    widest = FontLucida9.GetStringWidth(text);
  count = std::max(count, 1);
  const float fh = FontLucida9.GetHeight();
  const float x0 = mx + 2, y0 = my + 2, x1 = x0 + widest + 6, y1 = y0 + float(count) * fh + 6;
  DrawPanel(x0, y0, x1, y1, -0.1f, 1.0f);
  glColor4f(0, 0, 0, 1);
  const char* line = lines.c_str();
  // The first line is the highest. With 2 lines of height 12 the box is 30 tall, the first line
  // starts 15 above its bottom and the second 3 above, both less Descent.
  float y = y0 + float(count - 1) * fh + 3 - float(FontLucida9.Descent);
  for (int i = 0; i < count; ++i) {
    FontLucida9.DrawStringOrthoPixels(x0 + 3, y, line);
    line += strlen(line) + 1;
    y -= fh;
  }
}

// One tip kept for the end of the frame; a later request in the same frame replaces it.
struct deferred_tool_tip {
  bool pending = false;
  float x = 0, y = 0;
  std::string text;
};
deferred_tool_tip PendingToolTip;

void DrawCentred(const morricklib::simple_font& font, float y, const char* text) {
  font.DrawStringOrthoPixels((float(WindowWidth) - font.GetStringWidth(text)) / 2, y, text);
}

bool MouseKeyboardFocus() { return WindowHasFocus && ActiveInputDevice == MOUSEKEYBOARD_ACTIVE; }

// Only the sign of the wheel counts, so a fast spin still moves one entry per tick; a positive
// delta goes back.
int32_t WheelStep() {
  if (MouseWheelDelta > 0) return -1;
  if (MouseWheelDelta < 0) return 1;
  return 0;
}

}  // namespace

void DrawDeferredToolTip() {
  if (!PendingToolTip.pending) return;
  // Cleared before drawing, so a tip lasts one frame unless the chooser asks for it again.
  PendingToolTip.pending = false;
  const GLboolean depth = glIsEnabled(GL_DEPTH_TEST);
  // Without this, depth values left by the 3D scene could hide the tip. The previous state is
  // restored below.
  glDisable(GL_DEPTH_TEST);
  PushOrthoPixels(false);
  ToolTip(PendingToolTip.x, PendingToolTip.y, PendingToolTip.text.c_str(), 100);
  PopOrthoPixels();
  if (depth) glEnable(GL_DEPTH_TEST);
}

void RandomShuffle(uint8_t* a, uint32_t n, bool fill) {
  if (fill)
    for (uint32_t i = 0; i < n; ++i) a[i] = uint8_t(i);
  // A Fisher-Yates shuffle: each place swaps with itself or a later one. With n = 4, i = 1 and a
  // random 0.5, j = 1 + 1 = 2. Writing the test as i + 1 < n keeps n = 0 from wrapping round.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    uint32_t j = i + uint32_t(genrand_real2() * double(n - i));
    if (j >= n) j = n - 1;
    std::swap(a[i], a[j]);
  }
}

character_data* ChooserCurrentCharacter() { return Current; }

namespace {
// Direction of the step made by the latest ChooseCharacter call: 1, -1 or 0. It is reset at the
// start of each call, so read it before the next one.
int32_t StepTaken = 0;
}  // namespace

int32_t ChooserCharacterStepTaken() { return StepTaken; }

// An uncast character that is in the manager normally counts as taken; Current is the exception,
// since being on show is what put it there.
bool ChooserCharacterEligible(uint32_t position) {
  character_data* c = AtPosition(position);
  return c && !c->is_cast && (Unmanaged(c) || c == Current);
}

// Keeps the position if it is still eligible, otherwise takes the first free character in shuffled
// order. Returns -1 when there is none.
int32_t ChooserEligiblePosition(int32_t position) {
  if (position >= 0 && ChooserCharacterEligible(uint32_t(position))) return position;
  const uint32_t n = std::min(RosterSize(), 256u);
  for (uint32_t i = 0; i < n; ++i) {
    character_data* c = AtPosition(i);
    if (c && !c->is_cast && Unmanaged(c) && c != Current) return int32_t(i);
  }
  return -1;
}

// Wraps at both ends and passes over cast characters by repeating the same step. With 5
// characters, position 4 and step 1 give 0, or 1 if the character at 0 is cast. After a full lap
// the result may still be a cast one.
int32_t StepChooserPosition(int32_t position, int32_t step) {
  const int32_t n = int32_t(std::min(RosterSize(), 256u));
  if (n == 0 || step == 0) return position;
  int32_t p = PositiveMod(position + step, n);
  // Every character cast would turn forever: one lap at most.
  for (int32_t k = 0; k < n; ++k) {
    character_data* c = AtPosition(uint32_t(p));
    if (!c || !c->is_cast) break;
    p = PositiveMod(p + step, n);
  }
  return p;
}

character_data* SetupChooseCharacters() {
  const uint32_t n = RosterSize();
  ASSERT(n < 256);
  RandomShuffle(ShuffledCharacters, std::min(n, 255u), true);
  character_data* c = character::PickRandomUncastCharacter();
  ASSERT(c);
  if (!c) return nullptr;
  // Stays at this out-of-range value if the picked character is not found among the shuffled
  // positions.
  ChooserIndex = uint32_t(-1);
  for (uint32_t i = 0; i < std::min(n, 255u); ++i) {
    if (character::LoadedCharacters[ShuffledCharacters[i]] != c) continue;
    ChooserIndex = i;
    Camera.Target = vector_3(0, 0, 0.85f);
    Camera.Yaw = float(M_PI);
    Camera.Pitch = 0;
    Camera.Distance = 3.0f;
    return c;
  }
  return nullptr;
}

namespace {
// The test trace of the content choosers: what is shown and where, written when it changes.
void TraceChooserItem(const std::string& line) {
  // Shared by both choosers, so an unchanged line is written once rather than every tick.
  static std::string last;
  if (!PracticeTrace || line == last) return;
  last = line;
  PracticeTrace(line);
}
}  // namespace

// Credits a mouse release to the shown character when ReleasedCharacter does not name it yet.
// ChooseCharacter turns that match into a choice, so this has to come before it to count in the
// same tick.
void TakeReleaseOnShownCharacter() {
  character_data* shown = Current;
  if (!LeftButtonReleased || !shown || !shown->Object || ReleasedCharacter == shown || !WindowHasFocus) return;
  // What the frame's hover finds under the pointer, asked at the pointer's place now.
  if (Camera.MousePosition.y <= PortraitStripHeight + 10.0f) return;
  vector_3 o, d;
  GetMouseRay(&o, &d);
  float nearest = FLT_MAX, t = 0;
  // The level hit becomes the distance limit for the pick, so a character behind a wall is not
  // selected through it.
  if (ShowWorld && GameServices->LevelHasMeshes() && GameServices->RayHitLevel(o, d, &t)) nearest = t;
  const pick_result hit = GameServices->PickObject(&nearest, o, d);
  if (hit.kind == pick_result::Character && hit.character == shown) ReleasedCharacter = shown;
}

// Undoes what ChooseCharacter did to show the character: stops drawing it and takes it out of the
// manager. The character data itself stays in the roster.
void HideChooserCharacter() {
  if (!Current) return;
  object* o = Current->Object;
  o->Flags &= ~object::RENDER;
  if (!(o->Flags & object::UNMANAGED)) object_system::RemoveObjectFromManager(o);
  Current = nullptr;
}

character_data* ChooseCharacter(float dt, const char* title, const char* click_text, const char* prompt_suffix,
                                bool show_name, bool update_models) {
  PROF_ZONE("ChooseCharacter");
  const uint32_t n = std::min(RosterSize(), 255u);
  ASSERT(RosterSize() < 256);
  ASSERT(ChooserType == CHOOSER_CHARACTER);
  StepTaken = 0;

  // Checked before hiding: the shown character is still managed here and passes only because it
  // equals Current.
  const int32_t eligible = ChooserEligiblePosition(int32_t(ChooserIndex));
  if (eligible < 0) {
    ASSERT_FAILED("ChooserIndex: 0x%08x", ChooserIndex);
    return nullptr;
  }
  ChooserIndex = uint32_t(eligible);

  if (Current) ASSERT(!Unmanaged(Current));
  // Runs every tick, even when the selection stays the same. The loop below puts the selected
  // character back, and a return before that leaves none on show.
  HideChooserCharacter();

  if (ChooserChosen) {
    ChooserType = CHOOSER_NONE;
    ChooserChosen = 0;
    Current = nullptr;
    character_data* c = AtPosition(ChooserIndex);
    ASSERT(c && !c->is_cast && Unmanaged(c));
    if (!c) return nullptr;
    // Marks the character as taken, so later choosers skip it. The caller gets its object managed
    // but not drawn.
    c->is_cast = true;
    c->Object->Flags &= ~object::RENDER;
    if (Unmanaged(c)) object_system::AddObjectToManager(c->Object);
    return c;
  }

  // With a suffix the title buffer holds the title, its NUL, then the suffix.
  char buffer[1024];
  uint32_t flags = CHOOSER_PLACE_TOP | CHOOSER_NO_BACKGROUND | CHOOSER_ARROWS;
  const size_t tl = strlen(title ? title : "");
  // Both texts and both NULs must fit: a 4-letter title with a 6-letter suffix needs 12 bytes. If
  // they do not fit, the suffix is dropped and the title is cut to the buffer.
  if (prompt_suffix && tl + 1 + strlen(prompt_suffix) + 1 <= sizeof buffer) {
    memcpy(buffer, title ? title : "", tl + 1);
    memcpy(buffer + tl + 1, prompt_suffix, strlen(prompt_suffix) + 1);
    flags |= CHOOSER_TITLE_SUFFIX;
  } else {
    snprintf(buffer, sizeof buffer, "%s", title ? title : "");
  }
  const float W = float(WindowWidth), H = float(WindowHeight);
  const float arrows[2] = {0.35f * W, 0.5f * H};
  const float mx = Camera.MousePosition.x, my = Camera.MousePosition.y;
  // With zero rows the widget has no list to select from, so the step is applied here, where cast
  // characters can be skipped.
  RenderAndHittestChooser(dt, mx, my, buffer, 0, nullptr, nullptr, nullptr, flags, nullptr, nullptr, 0, nullptr,
                          false, arrows);

  // The wheel adds to any step already waiting, so opposite inputs cancel out.
  ChooserStep += WheelStep();
  if (ChooserStep != 0) {
    StepTaken = ChooserStep > 0 ? 1 : -1;
    ChooserIndex = uint32_t(StepChooserPosition(int32_t(ChooserIndex), ChooserStep));
    ChooserStep = 0;
    ChooserStepTimer = 0;
  }

  // Read after the step, so a click or hover on the character just stepped away from does not
  // count for the new one.
  character_data* selected = AtPosition(ChooserIndex);
  if (selected && ReleasedCharacter == selected) {
    ChooserChosen = 1;
  } else if (selected && HoveredCharacter == selected && MouseKeyboardFocus()) {
    // The character is drawn after this tick: the tip goes over it at the end of the frame.
    PendingToolTip = {true, mx, my, click_text ? click_text : "Click to Select"};
  }

  for (uint32_t i = 0; i < n; ++i) {
    character_data* c = AtPosition(i);
    if (!c || !c->Object) continue;
    if (i == ChooserIndex) {
      c->Object->Flags |= object::RENDER;
      // Needed each tick, because HideChooserCharacter removed the object above.
      if (Unmanaged(c)) object_system::AddObjectToManager(c->Object);
      Current = c;
      if (PracticeTrace) {
        // Where the shown character's chest is in the window (y from the bottom), and whether the
        // mouse is on it.
        morricklib::vector_2 at(-1, -1);
        Camera.Project(c->Object->Position + vector_3(0, 0, 1.1f), &at);
        char line[256];
        snprintf(line, sizeof line, "character-chooser title=%s name=%s at=%.0f,%.0f hover=%d", title ? title : "",
                 GetSubPropertyString(c->Object->Properties, "name", "<unnamed>"), double(at.x), double(at.y),
                 int(HoveredCharacter == c));
        TraceChooserItem(line);
      }
      if (show_name) {
        PushOrthoPixels(false);
        glColor4f(0, 0, 0, 1);
        DrawCentred(FontTimes24Bold, float(WindowHeight / 10),
                    GetSubPropertyString(c->Object->Properties, "name", "<unnamed>"));
        PopOrthoPixels();
      }
      if (DebugOverlay) {
        PushOrthoPixels(false);
        glColor4f(0, 0, 0, 1);
        const float h = FontLucida9.GetHeight(), top = float(WindowHeight);
        const int hash = GetSubPropertyInt(c->Object->Properties, "filehash", 0);
        char text[64];
        snprintf(text, sizeof text, "0x%08x/%d", unsigned(hash), hash);
        FontLucida9.DrawStringOrthoPixels(3, top - 1.5f * h, GetSubPropertyString(c->Object->Properties, "filename", ""));
        FontLucida9.DrawStringOrthoPixels(3, top - 2.5f * h, text);
        PopOrthoPixels();
      }
    } else {
      c->Object->Flags &= ~object::RENDER;
    }
    // Covers hidden characters too, so a model stepped to later has kept receiving its updates.
    if (update_models) {
      PROF_ZONE("ChooseCharacter__UpdateRigModel");
      if (animation::animated_model* am = animation::GetSubsystem(c->Object))
        if (am->model) am->model->update(dt, nullptr);
    }
  }
  return nullptr;
}

// Fits the picture into 80% of the width and half the height, keeping its aspect. In a 1000 by 800
// window, aspect 2 gives 800 by 400 at (100, 260); aspect 1 would be 800 high, so it shrinks to
// 400 by 400 at (300, 260). The larger share of spare height lies below, where the text goes. The
// negated test also catches NaN.
preview_rect LevelPreviewRect(float W, float H, float aspect) {
  if (!(aspect > 0)) aspect = 1;
  float w = 0.8f * W, h = w / aspect;
  if (h > 0.5f * H) {
    h = 0.5f * H;
    w = h * aspect;
  }
  return {(W - w) / 2, (H - h) * 0.65f, w, h};
}

level* ChooseLevel(float dt, const char* title) {
  PROF_ZONE("ChooseLevel");
  ASSERT(ChooserType == CHOOSER_LEVEL);
  const uint32_t count = uint32_t(Levels.size());
  if (count == 0) return nullptr;
  // A single level is returned at once, without showing the screen.
  if (ChooserChosen || count == 1) {
    ASSERT(ChooserIndex < count);
    if (ChooserIndex >= count) ChooserIndex = 0;
    ChooserType = CHOOSER_NONE;
    ChooserChosen = 0;
    return Levels[ChooserIndex];
  }
  ASSERT(ChooserIndex < count);
  if (ChooserIndex >= count) ChooserIndex = 0;
  level* l = Levels[ChooserIndex];
  ASSERT(l);
  if (!l) return nullptr;

  const float W = float(WindowWidth), H = float(WindowHeight);
  const preview_rect r = LevelPreviewRect(W, H, l->PreviewAspect);
  const float arrows[2] = {r.x - 10, r.y + r.h / 2};
  const float mx = Camera.MousePosition.x, my = Camera.MousePosition.y;
  RenderAndHittestChooser(dt, mx, my, title, 0, nullptr, nullptr, nullptr,
                          CHOOSER_PLACE_TOP | CHOOSER_NO_BACKGROUND | CHOOSER_ARROWS, nullptr, nullptr, 0, nullptr,
                          false, arrows);

  ChooserStep += WheelStep();
  if (ChooserStep != 0) {
    ChooserIndex = uint32_t(PositiveMod(int32_t(ChooserIndex) + ChooserStep, int32_t(count)));
    ChooserStep = 0;
    ChooserStepTimer = 0;
    l = Levels[ChooserIndex];
  }
  // Worked out again because a step may have changed to a level with another aspect; drawing and
  // hit-testing use this one.
  const preview_rect p = LevelPreviewRect(W, H, l->PreviewAspect);
  if (PracticeTrace) {
    char line[256];
    snprintf(line, sizeof line, "level-chooser name=%s picture=%.0f,%.0f,%.0f,%.0f", l->Name(), double(p.x),
             double(p.y), double(p.w), double(p.h));
    TraceChooserItem(line);
  }

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_LIGHTING);
  PushOrthoPixels(false);
  if (l->PreviewTexture) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, l->PreviewTexture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(p.x, p.y, -0.2f);
    glTexCoord2f(1, 0);
    glVertex3f(p.x + p.w, p.y, -0.2f);
    glTexCoord2f(1, 1);
    glVertex3f(p.x + p.w, p.y + p.h, -0.2f);
    glTexCoord2f(0, 1);
    glVertex3f(p.x, p.y + p.h, -0.2f);
    glEnd();
    glDisable(GL_TEXTURE_2D);
  }

  if (MouseKeyboardFocus() && mx >= p.x && mx <= p.x + p.w && my >= p.y && my <= p.y + p.h) {
    if (LeftButtonReleased) {
      // Consumes the release, so code that runs later in the tick does not act on the same click.
      LeftButtonReleased = 0;
      ChooserChosen = 1;
    }
    ToolTip(mx, my, "Click to Select", 0);
  }

  // The inner max keeps the upper bound at 1 or more, since std::clamp requires low not to exceed
  // high. The result is stored in the level, not just displayed.
  l->NumPartygoers = std::clamp(l->NumPartygoers, 1, std::max(int32_t(MaxNumCharacters), 1));

  glColor4f(0.2f, 0.2f, 0.5f, 1);
  const float name_y = p.y - 1.5f * FontCourier30Bold.GetHeight();
  DrawCentred(FontCourier30Bold, name_y, l->Name());

  glColor4f(0.2f, 0.2f, 0.2f, 1);
  const float fh = FontTimes20Bold.GetHeight();
  // Moves down one line per description line. With no description it stays at the name, and the
  // numbers line follows directly below.
  float y = name_y;
  const char* description = nullptr;
  if (TryGetSubPropertyString(l->Properties, "Description", description) && description) {
    std::string lines = description;
    float widest = 0;
    // Lines may be slightly wider than the picture but never exceed 90% of the window: a 400-pixel
    // picture in a 1000-pixel window gives min(900, 440) = 440.
    const int count_lines = WrapTextToWidth(lines, std::min(0.9f * W, 1.1f * p.w), &FontTimes20Bold, &widest, nullptr);
    const char* line = lines.c_str();
    for (int i = 0; i < count_lines; ++i) {
      y -= fh;
      DrawCentred(FontTimes20Bold, y, line);
      line += strlen(line) + 1;
    }
  }
  char numbers[128];
  snprintf(numbers, sizeof numbers, "Available Missions: %d, Partygoers: %d", int(l->Missions.size()),
           int(l->NumPartygoers));
  DrawCentred(FontTimes20Bold, y - 1.2f * fh, numbers);
  PopOrthoPixels();
  return nullptr;
}

}  // namespace frontend
