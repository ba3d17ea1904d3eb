#include "shell/shared_routines.h"

#include <cfloat>
#include <cmath>

float SmoothStep(float edge0, float edge1, float x) {
  if (std::fabs(edge1 - edge0) < FLT_MIN) {
    if (x <= edge0) return 0.0f;
    if (x >= edge1) return 1.0f;
    return 0.5f;
  }
  const float c = std::fmin(std::fmax(x, edge0), edge1);
  const float t = (c - edge0) / (edge1 - edge0);
  return 3 * t * t - 2 * t * t * t;
}

// Truncating and then stepping down for every negative value would give -3 for -2: whole
// negative numbers are their own floor.
float FloorF(float x) { return std::floor(x); }

float RadiansToDegrees(float r) { return r / (2.0f * 3.1415927f) * 360.0f; }

float Vector4Length(const float v[4]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]); }

float* NormalizeVector4(float v[4], float* length) {
  const float l = Vector4Length(v);
  if (length) *length = l;
  if (l == 0.0f || std::isnan(l)) return v;
  const float r = 1.0f / l;
  for (int i = 0; i < 4; ++i) v[i] *= r;
  return v;
}

#include <cstring>
#include <filesystem>
#include <string>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"

hello_state HelloState;

void ResetGameInput() {
  GameServices->ResetChooser();
  CharacterSniped = nullptr;
  RightClickedCharacter = nullptr;
  ReleasedCharacter = nullptr;
  ClickedCharacter = nullptr;
  ClickedObjectID = 0;
  GameServices->ResetMatchGlobals();
  GameServices->ClearLevel();
  GameServices->DeactivateAllCharacters();
  // What the level left marked destroyed goes now, not at the frame's end: reaped after the next
  // level came in, each would move the manager's last object into its slot, and the order the
  // party meets its objects in (what a guest looks at, the net ids) would depend on the round
  // before.
  GameServices->DestroyMarkedObjects();
  GameServices->ClearSpy();
  GameMode = MODE_NONE;
  IsPractice = 0;
  GameServices->ResetSpyCamera();
  GameServices->ResetSniperCamera();
  GameServices->SetMarkHighlights(true);
  GameServices->StopAllGameSounds();
  zsoundStopAll();
  GameServices->ResetNetworkState();
  TimeScale = 1.0f;
}

bool TakeModalResult(uintptr_t questioner, uint32_t* answer) {
  if (PoppedYesNoQuestioner == 0 || PoppedYesNoQuestioner != questioner) return false;
  if (answer) {
    *answer = PoppedYesNoAnswer;
    PoppedYesNoQuestioner = 0;
  }
  return true;
}

void ResetHelloState() {
  memset(&HelloState, 0, sizeof HelloState);
  GameServices->GetConnectionNames(HelloState.counters);
}

const char* GetPathFileName(char* buffer, size_t capacity, const char* path) {
  if (!buffer || capacity == 0) return "";
  buffer[0] = 0;
  if (!path) return buffer;
  std::error_code ec;
  const std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
  const std::string& source = ec ? std::string(path) : full;
  if (source.size() + 1 > capacity) return buffer;
  memcpy(buffer, source.c_str(), source.size() + 1);
  const char* slash = strrchr(buffer, '/');
  const char* name = slash ? slash + 1 : buffer;
  ASSERT((name >= buffer) && (name < buffer + capacity));
  return name;
}
