/*
 * Keeps the two lists of actions a player may start, runs the timed button test that some of them
 * need, and draws both as a panel. Tick advances the test and empties the lists, fresh offers must
 * follow, UpdateActions then sorts, links and trims them, and Draw shows the outcome. Since the
 * lists last one frame, PreviousAction carries the selection across. Focus points to the set whose
 * test or result is current, while the ATP variables hold the test's clock, zones and last result,
 * so that the result can be shown after the set itself has been cleared.
 */
#include "match/player_control.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/assert.h"
#include "base/gl/debug_draw.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "base/random.h"
#include "base/utils.h"
#include "match/round_events.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "situation/registry.h"

namespace player_control {

state PlayerControl;

namespace {

constexpr float FADE_IN_TIME = ATPWindowSize * ATPTotalTime;  // 0.28 s
constexpr float LINGER_TIME = 0.6f;

action_button& ButtonOf(const state& s, const control_data* set) {
  return set == &s.Spy ? ActionButton2 : ActionButton1;
}

// The order of the offered actions: busy first, linked first, the set's current owner first,
// higher priority first, then the owner's registry index and the situation's own number.
bool ComesBefore(const action& a, const action& b, const situations::situation* current) {
  // UpdateActions looks only at the front of each list for a busy or linked action, so it depends
  // on these two tests coming before all the others.
  if (a.InProgress != b.InProgress) return a.InProgress;
  if ((a.Value != 0) != (b.Value != 0)) return a.Value != 0;
  // Without a current owner both flags are false and the step decides nothing.
  const bool ca = current && a.Owner == current, cb = current && b.Owner == current;
  if (ca != cb) return ca;
  if (a.Priority != b.Priority) return a.Priority > b.Priority;
  const uint32_t ia = situations::GetSituationIndex(a.Owner), ib = situations::GetSituationIndex(b.Owner);
  if (ia != ib) return ia < ib;
  return a.SortKey < b.SortKey;
}

void KeepOnly(std::vector<action>& list, size_t i) {
  // The copy is needed because assign overwrites the very element that list[i] refers to.
  action kept = list[i];
  list.assign(1, kept);
}

// The lists are linked through a nonzero Value: when `lead`'s first action carries one, `other`
// keeps only its action with the same value, or shows a busy placeholder.
void Link(state& s, control_data& lead, control_data& other, bool other_is_normal) {
  // Both lists must be non-empty and this action's Value nonzero, which UpdateActions checks
  // before calling.
  const action& first = lead.Actions.front();
  if (other.Actions.front().Value == first.Value) {
    KeepOnly(lead.Actions, 0);
    KeepOnly(other.Actions, 0);
    return;
  }
  // The partner may sit further down its list, because sorting weighs priority and owner as well
  // as the link. Only the other list is cut down in this case.
  for (size_t i = 0; i < other.Actions.size(); ++i) {
    if (other.Actions[i].Value == first.Value) {
      KeepOnly(other.Actions, i);
      return;
    }
  }
  other.Actions.clear();
  situations::situation* owner = first.Owner;
  const uint32_t value = first.Value;
  if (other_is_normal)
    s.AddBusyNormalAction(owner, value);
  else
    s.AddBusySpyAction(owner, value);
}

// Needs a non-null Focus. The result is stored twice: the set's copy is wiped by a later
// ActivatePlayerAction call, while the cached one stays for DrawBar until its display time is
// over.
void Finish(state& s, int32_t result, const char* event) {
  s.Focus->ActionTestResult = result;
  ATPCachedActionTestResult = result;
  ATPCachedFocus = s.Focus;
  PushActionTestEvent(event, s.Focus->Owner);
  ATPResultsTime = 0;
}

}  // namespace

float MarkerPosition(float t) {
  // The marker speeds up as it goes: halfway through the time p is 0.5 and the position (0.5 +
  // 0.25) / 2 = 0.375, and at the end it is exactly 1.
  const float p = t / ATPTotalTime;
  return (p + p * p) / 2;
}

int32_t ZoneAt(float q) {
  // Both zones include their start and exclude their end. The green zone is given as a fraction of
  // the window, not of the bar, hence the rescaling to r.
  if (q < ATPWindowStart || q >= ATPWindowStart + ATPWindowSize) return RESULT_RED;
  const float r = (q - ATPWindowStart) / ATPWindowSize;
  if (ATPGreenStart <= r && r < ATPGreenStart + ATPGreenSize) return RESULT_GREEN;
  return RESULT_WHITE;
}

// --- control_data ---

void control_data::Clear() {
  // A null Label is the mark for no remembered action; Update then skips its search.
  PreviousAction.Owner = nullptr;
  PreviousAction.Value = 0;
  PreviousAction.Label = nullptr;
  Actions.clear();
  ActionTestTime = 0;
  Owner = nullptr;
  Description = nullptr;
  ActionTestResult = OFF;
  ActionIndex = -1;
  ActionID = -1;
}

// Finds last frame's selection again by identity, since its index may have moved with the new
// offers and sorting. When the player has just changed the selection, ActionIndex is taken as it
// stands and only brought into range.
void control_data::Update(float dt, bool changed) {
  if (PreviousAction.Label && !changed) {
    bool found = false;
    for (size_t i = 0; i < Actions.size(); ++i) {
      if (Actions[i].SameAs(PreviousAction)) {
        ActionIndex = int32_t(i);
        found = true;
        break;
      }
    }
    if (!found) {
      // Read before Linger is reduced, so the row is inserted once more in the frame in which the
      // time runs out. With 0.01 s left and a dt of 0.016 s, Linger becomes -0.006 and DrawPanel
      // clamps the row's alpha to 0; the next frame leaves it out.
      const bool was_showing = !PreviousAction.Expired || PreviousAction.Linger > 0;
      if (!PreviousAction.Expired) {
        PreviousAction.Expired = 1;
        PreviousAction.Linger = LINGER_TIME;
      } else {
        PreviousAction.Linger -= dt;
      }
      if (was_showing) {
        Actions.insert(Actions.begin(), PreviousAction);
        ActionIndex = 0;
      }
    }
  }
  // An index of -1 goes with an empty list, and any other list has a valid selection after this
  // step.
  if (Actions.empty())
    ActionIndex = -1;
  else if (ActionIndex < 0 || size_t(ActionIndex) >= Actions.size())
    ActionIndex = 0;
}

// Remembers the selected action before the list is emptied. After a change by the player it is
// forgotten instead, so that Update does not pull the selection back to the old action.
void control_data::BeginFrame(bool changed) {
  if (ActionIndex >= 0 && size_t(ActionIndex) < Actions.size() && !changed) {
    const action& selected = Actions[size_t(ActionIndex)];
    // A row that is lingering is already a copy of PreviousAction, so it is not stored again and
    // its running Linger time is kept.
    if (!selected.SameAs(PreviousAction)) {
      PreviousAction = selected;
      ASSERT(!PreviousAction.Expired);
    }
  } else {
    PreviousAction.Owner = nullptr;
    PreviousAction.Value = 0;
    PreviousAction.Label = nullptr;
  }
  Actions.clear();
}

// --- state: the frame's operations ---

void state::CycleSelectedAction(bool forward) {
  // Tells the next BeginFrame and Update to leave the index alone; UpdateActions clears the flag
  // once both sets have seen it.
  Changed = true;
  control_data* sets[2] = {&Normal, &Spy};
  for (control_data* set : sets) {
    if (set->ActionIndex == -1) continue;
    const int32_t ni = int32_t(set->Actions.size());
    if (ni == 0) {
      set->ActionIndex = -1;
      if (set == &Spy) return;
      continue;
    }
    if (set == &Normal)
      ASSERT(Normal.ActionIndex < ni);
    else
      ASSERT(Spy.ActionIndex < ni);
    if (set->ActionIndex < 0 || set->ActionIndex >= ni) {
      set->ActionIndex = -1;  // outside the list: nothing selected
      continue;
    }
    // A busy action cannot be cycled away from. As Normal comes first in the loop, a busy Normal
    // selection also stops Spy from moving.
    if (set->Actions[size_t(set->ActionIndex)].InProgress) return;
    int32_t i = set->ActionIndex;
    // Expired rows are passed over. If every row is expired, the ni steps lead back to the
    // starting index, so the loop always ends. Going back from 0 in a list of three gives (0 + 3 -
    // 1) % 3 = 2.
    for (int32_t step = 0; step < ni; ++step) {
      i = forward ? (i + 1) % ni : (i + ni - 1) % ni;
      if (!set->Actions[size_t(i)].Expired) break;
    }
    set->ActionIndex = i;
  }
}

// Starts the action at index if it is neither busy nor expired. For any other index, such as -1,
// it clears the set's finished result instead, so a call without an action ends the life of the
// last result.
void state::ActivatePlayerAction(control_data* Data, int32_t index) {
  ASSERT(Data && ((Data == &Normal) || (Data == &Spy)));
  if (!Data || (Data != &Normal && Data != &Spy)) return;
  if (index >= 0 && size_t(index) < Data->Actions.size() && !Data->Actions[size_t(index)].InProgress &&
      !Data->Actions[size_t(index)].Expired) {
    const action& a = Data->Actions[size_t(index)];
    Changed = true;
    Data->Owner = a.Owner;
    Data->Description = a.Label;
    Data->ActionID = a.SortKey;
    // The other set's finished result would be cleared by its own call later this frame; clear it
    // now so that the new action takes the focus cleanly.
    if (Focus && Focus != Data && Focus->ActionTestResult != TESTING) {
      control_data* old = Focus;
      old->ActionTestTime = 0;
      old->Owner = nullptr;
      old->Description = nullptr;
      old->ActionID = -1;
      old->ActionTestResult = OFF;
      Focus = nullptr;
    }
    // The block above leaves Focus on the other set only while that set's test is running, so no
    // action may be started here during that time.
    ASSERT(!Focus || Focus == Data);
    Focus = Data;
    // An action without a test gets the white result at once and leaves the cached result and its
    // display alone.
    if (!a.NeedsTest) {
      Data->ActionTestResult = RESULT_WHITE;
      Data->ActionTestTime = 0;
    } else {
      Data->ActionTestResult = TESTING;
      Data->ActionTestTime = ATPTotalTime;
      ATPTime = 0;
      // The draw lies in 0 to 1 with both ends included, so the window starts between 0.2 and 0.8
      // of the bar: a draw of 0.25 gives 0.35. The green start is a fraction of the window, from 0
      // to 0.875.
      ATPWindowStart = float(0.2 + genrand_real1() * (0.8 - 0.2));
      ATPGreenStart = float(genrand_real1() * 0.875);
      ATPCachedDescription = a.Label;
    }
    return;
  }
  // A running test survives calls that start nothing; only TickTest ends it.
  if (Data->ActionTestResult == TESTING) return;
  Data->ActionTestTime = 0;
  Data->Owner = nullptr;
  Data->Description = nullptr;
  Data->ActionID = -1;
  Data->ActionTestResult = OFF;
  if (Focus == Data) Focus = nullptr;
}

void state::Tick(float dt) {
  PROF_ZONE("player_control::state::Tick");
  DrawTickATPIM(*this, dt, false);
  Spy.BeginFrame(Changed);
  Normal.BeginFrame(Changed);
}

void state::Draw(float dt) {
  PROF_ZONE("player_control::state::Draw");
  DrawTickATPIM(*this, dt, true);
}

void state::UpdateActions(float dt) {
  for (control_data* set : {&Normal, &Spy}) {
    const situations::situation* current = set->Owner;
    // The set's Owner is that of the action last activated, so its other offers move up in the
    // order.
    std::stable_sort(set->Actions.begin(), set->Actions.end(),
                     [current](const action& a, const action& b) { return ComesBefore(a, b, current); });
  }
  std::vector<action>& N = Normal.Actions;
  std::vector<action>& S = Spy.Actions;
  // A busy normal action hides everything else, including all spy actions.
  if (!N.empty() && N.front().InProgress) {
    KeepOnly(N, 0);
    S.clear();
  }
  // If both lists start with a linked action, the spy list leads. When only one list has entries,
  // a linked action at its front simply hides the rest of that list.
  if (!N.empty() && !S.empty()) {
    if (S.front().Value != 0)
      Link(*this, Spy, Normal, true);
    else if (N.front().Value != 0)
      Link(*this, Normal, Spy, false);
  } else {
    for (std::vector<action>* list : {&N, &S})
      if (!list->empty() && list->front().Value != 0) KeepOnly(*list, 0);
  }
  // This comes after sorting and trimming because it settles indices into the final lists. It also
  // puts a lingering row back in front, which therefore takes no part in sorting or linking.
  Normal.Update(dt, Changed);
  Spy.Update(dt, Changed);
  Changed = false;
}

void state::Reset() {
  Normal.Clear();
  Spy.Clear();
  CurrentActionPriority = 0;
  Focus = nullptr;
  Changed = false;
  // The result time runs only in play: a result still showing when the last round ended would
  // otherwise be shown over the next one and hold back its first offers.
  ATPTime = ATPResultsTime = 0;
  ATPCachedActionTestResult = 0;
  ATPCachedFocus = nullptr;
  ATPCachedDescription = nullptr;
}

// --- the test and the panel ---

namespace {

// The second set of colours is chosen by use_alternate_actiontest_bar. The pulse colour is scaled
// and added to the base, so a zero there keeps that channel steady.
struct palette {
  float bar[3], window[3], green_base[3], green_pulse[3], red_flash[3], green_flash[3];
};
constexpr palette Palettes[2] = {
    {{0.7f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {{0.1f, 0.1f, 0.7f}, {0.9f, 0.9f, 0.9f}, {0, 0, 0}, {1, 1, 1}, {0, 0, 1}, {0, 0, 0}},
};
constexpr float GREY_BEFORE_FADE = 0.5f;
constexpr float MIN_PANEL_WIDTH = 204.0f;
constexpr float ICON_SIZE = 16.0f;

// Text colours ease towards their targets, one per row kind (Spy, Normal).
float RowColour[2][3] = {{1, 1, 1}, {1, 1, 1}};

void Rect(float x, float y, float w, float h) {
  glBegin(GL_QUADS);
  glVertex2f(x, y);
  glVertex2f(x + w, y);
  glVertex2f(x + w, y + h);
  glVertex2f(x, y + h);
  glEnd();
}

void Triangle(float x, float y, float size, bool pointing_right) {
  const float d = pointing_right ? size : -size;
  glBegin(GL_TRIANGLES);
  glVertex2f(x, y - size);
  glVertex2f(x + d, y);
  glVertex2f(x, y + size);
  glEnd();
}

void Icon(uint32_t texture, float x, float y) {
  // A missing texture leaves the icon's place blank; the row's width still counts it.
  if (!texture) return;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(x, y);
  glTexCoord2f(1, 0);
  glVertex2f(x + ICON_SIZE, y);
  glTexCoord2f(1, 1);
  glVertex2f(x + ICON_SIZE, y + ICON_SIZE);
  glTexCoord2f(0, 1);
  glVertex2f(x, y + ICON_SIZE);
  glEnd();
  // The bars and arrows drawn later are plain colour and need texturing off again.
  glDisable(GL_TEXTURE_2D);
}

struct row {
  const control_data* set;
  int kind;  // 0 Spy, 1 Normal
  // Points into the set's list, so a row must not outlive the DrawPanel call that built it.
  const action* selected;
  char main[160];
  char count[24];
  float width;
};

void TickTest(state& s, float dt) {
  if (s.Focus && s.Focus->ActionTestResult == TESTING) {
    ASSERT(ATPTime <= ATPTotalTime);
    ATPCachedActionTestResult = 0;
    // The zone is taken before dt is added, so a press is judged by the marker position that was
    // last drawn and not by one the player has not seen yet.
    const int32_t zone = ZoneAt(MarkerPosition(ATPTime));
    action_button& button = ButtonOf(s, s.Focus);
    if (button.Pressed && !button.Consumed) {
      // Marks the press as used, so that the same press does not answer twice.
      button.Consumed = 1;
      s.Focus->ActionTestTime = ATPTotalTime - ATPTime;
      Finish(s, zone, zone == RESULT_RED ? "ATb" : zone == RESULT_GREEN ? "ATg" : "ATn");
    }
  }
  // Both clocks run on without a test as well; the bar's fade and the green pulse read them.
  ATPTime += dt;
  ATPResultsTime += dt;
  if (s.Focus && s.Focus->ActionTestResult == TESTING) {
    if (ATPTime <= ATPTotalTime) {
      s.Focus->ActionTestTime = ATPTotalTime - ATPTime;
    } else {
      s.Focus->ActionTestTime = 0;
      // Letting the time run out gives the same white result as a press in the white part of the
      // window, but is logged under its own event. A time exactly equal to the total still counts
      // as running.
      Finish(s, RESULT_WHITE, "ATi");
    }
  }
}

void DrawBar(const state& s, const palette& pal, float bar_x, float bar_y) {
  const bool testing = s.Focus && s.Focus->ActionTestResult == TESTING;
  const bool result = ATPCachedActionTestResult >= RESULT_MIN && ATPResultsTime <= ATPResultsTotalTime;
  if (!testing && !result) return;
  // The sixth power holds the colours near grey until late in the fade: after 0.14 s, half the
  // time, f is only 1/64.
  const float f = std::pow(std::min(1.0f, ATPTime / FADE_IN_TIME), 6.0f);
  float alpha = 1;
  if (!testing && ATPCachedActionTestResult == RESULT_WHITE) {
    // Alpha is 1 at first, 0.25 after 0.25 s and 0 after 0.5 s. From then on the square would rise
    // again, which the test for a negative value prevents.
    const float a = 1 - 2 * ATPResultsTime;
    alpha = std::clamp(a * a, 0.0f, 1.0f);
    if (a < 0) alpha = 0;
  }
  auto mix = [&](const float* c) {
    glColor4f(GREY_BEFORE_FADE + (c[0] - GREY_BEFORE_FADE) * f, GREY_BEFORE_FADE + (c[1] - GREY_BEFORE_FADE) * f,
              GREY_BEFORE_FADE + (c[2] - GREY_BEFORE_FADE) * f, alpha);
  };
  const float window_w = BAR_WIDTH * ATPWindowSize;
  const float window_x = bar_x + BAR_WIDTH * ATPWindowStart;
  const float green_x = window_x + window_w * ATPGreenStart;
  const float green_w = window_w * ATPGreenSize;
  if (testing || ATPCachedActionTestResult == RESULT_WHITE) {
    mix(pal.bar);
    Rect(bar_x, bar_y, BAR_WIDTH, BAR_HEIGHT);
    mix(pal.window);
    Rect(window_x, bar_y, window_w, BAR_HEIGHT);
    // The green zone stays hidden until the fade-in is complete.
    if (f >= 1) {
      // Swings between 0 and 0.7, about four times a second.
      const float pulse = (std::sin(25 * ATPResultsTime) + 1) * 0.35f;
      glColor4f(std::min(1.0f, pal.green_base[0] + pal.green_pulse[0] * pulse),
                std::min(1.0f, pal.green_base[1] + pal.green_pulse[1] * pulse),
                std::min(1.0f, pal.green_base[2] + pal.green_pulse[2] * pulse), alpha);
      Rect(green_x, bar_y - 1, green_w, BAR_HEIGHT + 2);
    }
  }
  if (testing) {
    const float q = MarkerPosition(ATPTime);
    if (ZoneAt(q) == RESULT_GREEN)
      glColor4f(pal.green_flash[0], pal.green_flash[1], pal.green_flash[2], 1);
    else
      glColor4f(1, 1, 1, 1);
    Rect(bar_x + BAR_WIDTH * q - 1.5f, bar_y - 2, 3, BAR_HEIGHT + 4);
    return;
  }
  if (ATPCachedActionTestResult == RESULT_RED || ATPCachedActionTestResult == RESULT_GREEN) {
    const float* c = ATPCachedActionTestResult == RESULT_RED ? pal.red_flash : pal.green_flash;
    float g, a;
    // The flash grows to 8 pixels beyond the bar in 0.15 s at full strength, then shrinks and
    // fades over 0.35 s. At 0.325 s, k is 0.5, which leaves 4 pixels and half the alpha.
    if (ATPResultsTime < 0.15f) {
      g = 8 * ATPResultsTime / 0.15f;
      a = 1;
    } else {
      const float k = std::clamp((ATPResultsTime - 0.15f) / 0.35f, 0.0f, 1.0f);
      g = 8 * (1 - k);
      a = 1 - k;
    }
    glColor4f(c[0], c[1], c[2], a);
    Rect(bar_x - g / 2, bar_y - g / 2, BAR_WIDTH + g, BAR_HEIGHT + g);
  }
}

void DrawPanel(state& s, float dt) {
  const palette& pal = Palettes[Settings.use_alternate_actiontest_bar ? 1 : 0];
  const morricklib::simple_font& font = LucidaFont18;
  const morricklib::simple_font& small = LucidaFont9;
  const bool showing = s.IsActionTestShowing();

  row rows[2];
  int nrows = 0;
  const control_data* sets[2] = {&s.Spy, &s.Normal};
  for (int k = 0; k < 2; ++k) {
    const control_data* set = sets[k];
    if (set->Actions.empty()) continue;
    row& r = rows[nrows];
    r.set = set;
    r.kind = k;
    int32_t i = set->ActionIndex;
    if (i < 0 || size_t(i) >= set->Actions.size()) {
      ASSERT(!"Context.ControlData->ActionIndex < Context.ControlData->Actions.size()");
      i = 0;
    }
    r.selected = &set->Actions[size_t(i)];
    snprintf(r.main, sizeof r.main, "%s",
             r.selected->InProgress ? "<waiting...>" : r.selected->Label ? r.selected->Label : "");
    r.count[0] = 0;
    if (set->Actions.size() > 1) snprintf(r.count, sizeof r.count, " (%d/%d)", int(i + 1), int(set->Actions.size()));
    r.width = ICON_SIZE + 4 + font.GetStringWidth(r.main) + small.GetStringWidth(r.count);
    ++nrows;
  }
  const bool description = showing && ATPCachedDescription;
  if (showing) ASSERT(ATPCachedDescription);
  if (nrows == 0 && !showing) return;

  float width = MIN_PANEL_WIDTH;
  for (int i = 0; i < nrows; ++i) width = std::max(width, rows[i].width + 16);
  if (description) width = std::max(width, font.GetStringWidth(ATPCachedDescription) + 16);
  // During a test or result the panel gets no narrower than it last was without one, so it does
  // not shrink when rows vanish from the lists.
  if (showing)
    width = std::max(width, ATPCachedWidth);
  else
    ATPCachedWidth = width;

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  const float line = 1.1f * std::max(font.GetHeight(), ICON_SIZE);
  const float centre = float(viewport[2]) / 2;
  const float left = centre - width / 2;
  // From the bottom up: the bar, the description, the rows.
  float y = BAR_BOTTOM + (showing ? BAR_HEIGHT + 6 : 0);
  const float total = line * float(nrows + (description ? 1 : 0));
  const float top = y + total + 4;

  PushOrthoPixels(false);
  // These bits cover the enables, the blend function and the current colour changed below, so the
  // caller gets them back from glPopAttrib.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_CULL_FACE);
  DrawSoftShadowRect(left, top, width, top - BAR_BOTTOM + 4);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  // The share of the old colour that stays after dt. Two short frames multiply to the same share
  // as one long one, so the easing does not depend on the frame rate.
  const float k = std::pow(0.1f, dt / 2);
  if (description) {
    glColor4f(1, 1, 1, 1);
    font.DrawStringOrthoPixels(centre - font.GetStringWidth(ATPCachedDescription) / 2, y + 2, ATPCachedDescription);
    y += line;
  }
  // y grows upwards, so the rows are drawn last to first, which puts the spy row on top.
  for (int i = nrows - 1; i >= 0; --i) {
    const row& r = rows[i];
    const float target = r.selected->InProgress || r.selected->Expired ? 0.6f : 1.0f;
    float* c = RowColour[r.kind];
    for (int j = 0; j < 3; ++j) c[j] = target * (1 - k) + c[j] * k;
    // The alpha falls with the time left: 0.3 s of the 0.6 s gives 0.5.
    const float alpha = r.selected->Expired ? std::clamp(r.selected->Linger / LINGER_TIME, 0.0f, 1.0f) : 1.0f;
    const float x = centre - r.width / 2;
    glColor4f(1, 1, 1, alpha);
    const bool pad = ActiveInputDevice == GAMEPAD_ACTIVE;
    Icon(r.kind == 0 ? (pad ? ActionSpyButtonGamepadTexId : ActionSpyButtonMouseTexId)
                     : (pad ? ActionNormalButtonGamepadTexId : ActionNormalButtonMouseTexId),
         x, y);
    glColor4f(c[0], c[1], c[2], alpha);
    const float tx = x + ICON_SIZE + 4;
    font.DrawStringOrthoPixels(tx, y + 2, r.main);
    if (r.count[0]) small.DrawStringOrthoPixels(tx + font.GetStringWidth(r.main), y + 2, r.count);
    if (r.set->Actions.size() > 1) {
      // The arrows pulse between grey 0.5 and 0.8 as a sign that there are other actions to cycle
      // to.
      const float v = 0.5f + 0.15f * float(std::sin(6 * GetTimeSeconds()) + 1);
      glColor4f(v, v, v, alpha);
      Triangle(left + 4, y + line / 2, 4, false);
      Triangle(left + width - 4, y + line / 2, 4, true);
    }
    y += line;
  }
  DrawBar(s, pal, centre - BAR_WIDTH / 2, BAR_BOTTOM);
  glPopAttrib();
  PopOrthoPixels();
}

}  // namespace

void DrawTickATPIM(state& s, float dt, bool draw) {
  PROF_ZONE("player_control::DrawTickATPIM");
  if (!draw) {
    TickTest(s, dt);
    return;
  }
  DrawPanel(s, dt);
  // Cleared only after the panel has been drawn, since DrawPanel still reads the description. This
  // happens on the drawing path alone, so Tick by itself never drops an old result.
  if (ATPCachedActionTestResult >= RESULT_MIN && ATPResultsTime > ATPResultsTotalTime) {
    ATPCachedActionTestResult = 0;
    ATPCachedFocus = nullptr;
    ATPCachedDescription = nullptr;
  }
}

}  // namespace player_control
