// Player control: how the human spy acts. Every frame the spy's situations offer actions into two
// lists, Normal (the cover behaviour) and Spy (the missions); each list has its own button and
// its own selection, which the player cycles. Pressing a list's button triggers its selected
// action; an action that needs the test starts the 1.4 s action-test bar, on which a second press
// lands in a red, white or green zone (no press: white when the time runs out). The offering
// situation reads the result in its next tick; every result is a round event.
//
// One frame: the frame updates the two buttons and offers the presses to ActivatePlayerAction
// (Spy set first), then Tick runs the test and forgets the lists; the situations read results and
// offer afresh; UpdateActions sorts the lists, links matching actions of the two lists and keeps
// the selection on the same action from frame to frame. A selection that stops being offered stays
// listed, greyed and fading, for 0.6 s, and cannot be triggered. Draw shows the panel.
//
// Ties between offered actions are broken by the owner's registry index, never by addresses, so
// the order is the same on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace situations {
struct situation;
}

namespace player_control {

enum action_test_result : int32_t { OFF = 0, TESTING = 1, RESULT_RED = 2, RESULT_WHITE = 3, RESULT_GREEN = 4 };
constexpr int32_t RESULT_MIN = RESULT_RED;

struct action {
  float Priority = 0;
  situations::situation* Owner = nullptr;
  uint32_t Value = 0;  // links matching actions of the two lists; 0 none
  const char* Label = nullptr;
  int32_t SortKey = -1;
  uint8_t InProgress = 0;
  uint8_t NeedsTest = 0;
  uint8_t Expired = 0;
  float Linger = 1.0f;

  bool SameAs(const action& o) const {
    return Owner == o.Owner && Value == o.Value && SortKey == o.SortKey && InProgress == o.InProgress &&
           NeedsTest == o.NeedsTest;
  }
};

struct control_data {
  int32_t ActionIndex = -1;
  std::vector<action> Actions;
  action PreviousAction;
  situations::situation* Owner = nullptr;  // of the triggered action
  const char* Description = nullptr;
  int32_t ActionID = -1;
  int32_t ActionTestResult = OFF;
  float ActionTestTime = 0;

  void Clear();
  void Update(float dt, bool changed);
  void BeginFrame(bool changed);
};

struct state {
  control_data Normal;
  control_data Spy;
  control_data* Focus = nullptr;
  bool Changed = false;
  float CurrentActionPriority = 0;

  // Offering; nothing while the test is showing.
  void AddNormalAction(situations::situation* owner, const char* label, bool needs_test, int32_t sort_key);
  // True while the test is showing.
  bool AddSpyAction(situations::situation* owner, const char* label, bool needs_test, int32_t sort_key);
  void AddBusyNormalAction(situations::situation* owner, uint32_t value);
  void AddBusySpyAction(situations::situation* owner, uint32_t value);

  // Queries of one set by the asking situation; id receives the set's ActionID.
  int32_t GetActionTestResult(const control_data& set, const situations::situation* owner,
                              int32_t* id = nullptr) const;
  float GetActionTestTime(const control_data& set, const situations::situation* owner, int32_t* id = nullptr) const;
  bool IsActionTested(const control_data& set, const situations::situation* owner, int32_t* id = nullptr) const;
  bool HasActionTestResult(const control_data& set, const situations::situation* owner,
                           int32_t* id = nullptr) const {
    return GetActionTestResult(set, owner, id) >= RESULT_MIN;
  }
  // Either set's triggered action belongs to the situation.
  bool IsActionOwner(const situations::situation* owner) const {
    return owner && (Normal.Owner == owner || Spy.Owner == owner);
  }
  bool IsActionTestShowing() const;
  void CancelActionTest(situations::situation* owner);
  void SetActionDescription(const char* text);

  void CycleSelectedAction(bool forward);
  // index -1: the set's button was not pressed this frame.
  void ActivatePlayerAction(control_data* set, int32_t index);
  void Tick(float dt);
  void Draw(float dt);
  void ResetActionIndices();
  void UpdateActions(float dt);
  void Reset();
};

// The human player's controls.
extern state PlayerControl;

constexpr float ATPTotalTime = 1.4f;
constexpr float ATPResultsTotalTime = 0.5f;
constexpr float ATPWindowSize = 0.2f;
constexpr float ATPGreenSize = 0.125f;  // of the window
inline float GetActionTestDuration() { return ATPTotalTime; }

extern float ATPTime;         // since the test began
extern float ATPResultsTime;  // since the last result
extern float ATPWindowStart;  // fraction of the bar
extern float ATPGreenStart;   // fraction of the window
extern int32_t ATPCachedActionTestResult;
extern control_data* ATPCachedFocus;
extern const char* ATPCachedDescription;
extern float ATPCachedWidth;

// Where the marker stands after t seconds of the test, as a fraction of the bar (easing in).
float MarkerPosition(float t);
// RESULT_RED, RESULT_WHITE or RESULT_GREEN for a press with the marker at q.
int32_t ZoneAt(float q);

// The tick pass (draw false) or the draw pass (draw true) of the test and the panel.
void DrawTickATPIM(state& s, float dt, bool draw);

// Panel layout, in pixels from the bottom of the viewport: the bar's lower edge.
constexpr float BAR_BOTTOM = 40.0f;
constexpr float BAR_WIDTH = 200.0f, BAR_HEIGHT = 5.0f;

}  // namespace player_control
