// What the situations see of player control: the two action lists they offer into, the result of
// the action test they read back, and the test's module values. The situations run below match
// play, so these records and the operations the situations call live here, inline; the frame's
// operations (the test's tick, the selection kept across frames, the panel) are match play's
// (match/player_control.h).
#pragma once

#include <cstdint>
#include <vector>

#include "base/assert.h"
#include "situation/registry.h"

namespace player_control {

enum action_test_result : int32_t { OFF = 0, TESTING = 1, RESULT_RED = 2, RESULT_WHITE = 3, RESULT_GREEN = 4 };
constexpr int32_t RESULT_MIN = RESULT_RED;

constexpr float ATPTotalTime = 1.4f;
constexpr float ATPResultsTotalTime = 0.5f;
constexpr float ATPWindowSize = 0.2f;
constexpr float ATPGreenSize = 0.125f;  // of the window
inline float GetActionTestDuration() { return ATPTotalTime; }

struct control_data;

// The test's module values.
inline float ATPTime = 0;         // since the test began
inline float ATPResultsTime = 0;  // since the last result
inline float ATPWindowStart = 0.2f;  // fraction of the bar
inline float ATPGreenStart = 0;      // fraction of the window
inline int32_t ATPCachedActionTestResult = 0;
inline control_data* ATPCachedFocus = nullptr;
inline const char* ATPCachedDescription = nullptr;
inline float ATPCachedWidth = 0;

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

  // Match play's.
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

  // --- the situations' side ---

  bool IsActionTestShowing() const {
    if (Focus && Focus->ActionTestResult == TESTING) return true;
    return ATPCachedActionTestResult >= RESULT_MIN && ATPResultsTime < ATPResultsTotalTime;
  }
  // Offering; nothing while the test is showing.
  void AddNormalAction(situations::situation* owner, const char* label, bool needs_test, int32_t sort_key) {
    if (!IsActionTestShowing()) Normal.Actions.push_back(Make(owner, 0, label, sort_key, false, needs_test));
  }
  // True while the test is showing.
  bool AddSpyAction(situations::situation* owner, const char* label, bool needs_test, int32_t sort_key) {
    if (IsActionTestShowing()) return true;
    Spy.Actions.push_back(Make(owner, 0, label, sort_key, false, needs_test));
    return false;
  }
  void AddBusyNormalAction(situations::situation* owner, uint32_t value) {
    if (!IsActionTestShowing()) Normal.Actions.push_back(Make(owner, value, nullptr, -1, true, false));
  }
  void AddBusySpyAction(situations::situation* owner, uint32_t value) {
    if (!IsActionTestShowing()) Spy.Actions.push_back(Make(owner, value, nullptr, -1, true, false));
  }

  // Queries of one set by the asking situation; id receives the set's ActionID.
  int32_t GetActionTestResult(const control_data& set, const situations::situation* owner,
                              int32_t* id = nullptr) const {
    if (id) *id = set.ActionID;
    return set.Owner == owner ? set.ActionTestResult : OFF;
  }
  float GetActionTestTime(const control_data& set, const situations::situation* owner, int32_t* id = nullptr) const {
    if (id) *id = set.ActionID;
    return set.Owner == owner ? set.ActionTestTime : 0.0f;
  }
  bool IsActionTested(const control_data& set, const situations::situation* owner, int32_t* id = nullptr) const {
    if (id) *id = set.ActionID;
    return set.Owner == owner && set.ActionTestResult >= TESTING;
  }
  bool HasActionTestResult(const control_data& set, const situations::situation* owner,
                           int32_t* id = nullptr) const {
    return GetActionTestResult(set, owner, id) >= RESULT_MIN;
  }
  // Either set's triggered action belongs to the situation.
  bool IsActionOwner(const situations::situation* owner) const {
    return owner && (Normal.Owner == owner || Spy.Owner == owner);
  }

  void CancelActionTest(situations::situation* owner) {
    if (!Focus || Focus->Owner != owner) return;
    Focus->ActionTestResult = OFF;
    Focus->ActionTestTime = 0;
    ATPCachedActionTestResult = RESULT_WHITE;
    ATPCachedFocus = Focus;
    situations::RecordActionTestEvent("ATc", owner);
    ATPResultsTime = 0;
  }
  void SetActionDescription(const char* Description) {
    ASSERT(Description && ((Focus && (Focus->ActionTestResult == TESTING)) ||
                           ((ATPCachedActionTestResult >= RESULT_MIN) && (ATPResultsTime < ATPResultsTotalTime))));
    ATPCachedDescription = Description;
  }
  // The spy's situation changed under the player.
  void ResetActionIndices() {
    Changed = true;
    for (control_data* set : {&Normal, &Spy})
      if (set->ActionIndex != -1) set->ActionIndex = set->Actions.empty() ? -1 : 0;
  }

  // --- match play's side (match/player_control.cpp) ---

  void CycleSelectedAction(bool forward);
  // index -1: the set's button was not pressed this frame.
  void ActivatePlayerAction(control_data* set, int32_t index);
  void Tick(float dt);
  void Draw(float dt);
  void UpdateActions(float dt);
  void Reset();

 private:
  action Make(situations::situation* owner, uint32_t value, const char* label, int32_t sort_key, bool in_progress,
              bool needs_test) const {
    action a;
    a.Priority = CurrentActionPriority;
    a.Owner = owner;
    a.Value = value;
    a.Label = label;
    a.SortKey = sort_key;
    a.InProgress = in_progress;
    a.NeedsTest = needs_test;
    return a;
  }
};

}  // namespace player_control
