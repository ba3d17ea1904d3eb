/*
 * Records the events of a round and turns them back into text. At start-up the type table is
 * packed, sorted and handed to the situations, and every lookup by code relies on that having
 * happened. During play each push function checks the game state, stamps the time and appends to
 * the shared RoundTimeline; laser events also go through a rate limit. For display, an event's
 * code finds its table row again, and that row decides whether the event is hidden, which class
 * colours it and how its sentence is filled in. The world is reached through RoundEventServices,
 * whose empty callbacks are tolerated.
 */
#include "match/round_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "base/utils.h"
#include "object/object_manager.h"
#include "shell/dispatch.h"
#include "situation/registry.h"

round_event_services RoundEventServices;
std::vector<round_event> RoundTimeline;
// On the wall clock, not match time: PushLaserEvent measures its spacing from here.
double LastLaserEventTime = 0;

namespace {

// 0 stands for "no spy", so callers must test for it before comparing, or an event with no object
// (ID 0) would seem to belong to the spy.
uint32_t SpyID() { return RoundEventServices.SpyID ? RoundEventServices.SpyID() : 0; }

// Used by rows such as the drink events, which other guests can cause too: only those whose main
// object is the spy stay visible.
bool HideUnlessObjectIsSpy(const round_event& e) {
  const uint32_t spy = SpyID();
  ASSERT(spy);
  return e.ObjectID != spy;
}
// As above, but for an event whose main object is someone else and where the spy is the second
// party.
bool HideUnlessSecondaryIsSpy(const round_event& e) {
  const uint32_t spy = SpyID();
  ASSERT(spy);
  return e.SecondaryObjectID != spy;
}
// Keeps a row recorded in RoundTimeline while leaving it out of the results list.
bool HideAlways(const round_event&) { return true; }

// Every format below is a fixed row of the table, never text from outside.
void FormatTen(const round_event&, const char* format, char* out, uint32_t size) {
  // The argument is a double, so a row using this formatter must hold exactly one floating
  // conversion such as %.0f.
  snprintf(out, size, format, 10.0);
}
void FormatFortyFive(const round_event&, const char* format, char* out, uint32_t size) {
  // Shared by the added and the subtracted row; the sentence carries the direction, the number is
  // 45 in both.
  snprintf(out, size, format, 45.0);
}
void FormatValue(const round_event& re, const char* format, char* out, uint32_t size) {
  // NO_VALUE is 101, just above MAX_VALUE, so this also catches an event pushed without a value. A
  // value of 40 in the flirt row gives "40%", the doubled percent sign printing as one.
  ASSERT(re.Value <= round_event::MAX_VALUE);
  snprintf(out, size, format, int(re.Value));
}
void FormatSituationName(const round_event& re, const char* format, char* out, uint32_t size) {
  // Only the loadout and action-test pushes set Situation; an event from PushRoundEvent leaves it
  // null and would print "?".
  ASSERT(re.Situation);
  snprintf(out, size, format, re.Situation ? re.Situation->GetName(false) : "?");
}
void FormatSituationNameWithCount(const round_event& re, const char* format, char* out, uint32_t size) {
  ASSERT(re.Situation);
  snprintf(out, size, format, re.Situation ? re.Situation->GetName(true) : "?");
}
void FormatSpyMark(const round_event& re, const char* format, char* out, uint32_t size) {
  // The trailing space belongs to the inserted word, because the rows read "Marked %smost
  // suspicious.": the spy gives "Marked Spy most suspicious.", anyone else "Marked most
  // suspicious." with no double space.
  const uint32_t spy = SpyID();
  snprintf(out, size, format, spy != 0 && re.ObjectID == spy ? "Spy " : "");
}

}  // namespace

// Written in the order of the code text; InitializeRoundEvents puts them in the order of their
// packed codes, which numbers them on the wire.
round_event_type RoundEventTypes[NumRoundEventTypes] = {
    {0, "ATb", 5, nullptr, 0, "Action test red: %s", FormatSituationName},
    {0, "ATc", 5, nullptr, 0, "Action test cancelled: %s", FormatSituationName},
    {0, "ATg", 5, nullptr, 0, "Action test green: %s", FormatSituationName},
    {0, "ATi", 5, nullptr, 0, "Action test ignored: %s", FormatSituationName},
    {0, "ATn", 5, nullptr, 0, "Action test white: %s", FormatSituationName},
    {0, "BAB", 1, nullptr, 0, "Bugged ambassador while walking.", nullptr},
    {0, "BAL", 3, HideUnlessSecondaryIsSpy, 0, "Ambassador's personal space violated.", nullptr},
    {0, "BAP", 3, nullptr, 0, "Begin planting bug while walking.", nullptr},
    {0, "BAb", 1, nullptr, 0, "Bugged ambassador in conversation.", nullptr},
    {0, "BAc", 4, nullptr, 0, "Ambassador cast.", nullptr},
    {0, "BAe", 4, nullptr, 0, "%s enabled.", FormatSituationNameWithCount},
    {0, "BAp", 3, nullptr, 0, "Begin planting bug in conversation.", nullptr},
    {0, "BAs", 4, nullptr, 0, "%s selected.", FormatSituationNameWithCount},
    {0, "BTH", 2, nullptr, 0, "Hide microfilm in book.", nullptr},
    {0, "BTe", 4, nullptr, 0, "%s enabled.", FormatSituationNameWithCount},
    {0, "BTg", 3, nullptr, 0, "Get book from bookcase.", nullptr},
    {0, "BTh", 2, nullptr, 0, "Remove microfilm from book.", nullptr},
    {0, "BTp", 3, nullptr, 0, "Put book in bookcase.", nullptr},
    {0, "BTr", 3, nullptr, 0, "Read book.", nullptr},
    {0, "BTs", 4, nullptr, 0, "%s selected.", FormatSituationNameWithCount},
    {0, "BTt", 1, nullptr, 0, "Transferred microfilm.", nullptr},
    {0, "BrP", 3, nullptr, 0, "Spy puts down briefcase.", nullptr},
    {0, "Brp", 3, nullptr, 0, "Spy picks up briefcase.", nullptr},
    {0, "Brr", 3, nullptr, 0, "Spy returns briefcase.", nullptr},
    {0, "ChT", 1, nullptr, 0, "%.0f seconds added to match.", FormatFortyFive},
    {0, "ChW", 2, nullptr, 0, "Watch checked to add time.", nullptr},
    {0, "Cht", 1, nullptr, 0, "%.0f seconds subtracted from match.", FormatFortyFive},
    {0, "Chw", 3, nullptr, 0, "Watch checked.", nullptr},
    {0, "CnV", 3, nullptr, 0, "Spy leaves conversation.", nullptr},
    {0, "Cnv", 3, nullptr, 0, "Spy enters conversation.", nullptr},
    {0, "DAC", 2, nullptr, 0, "Fake Banana Bread uttered.", nullptr},
    {0, "DAI", 3, nullptr, 0, "Interrupted speaker.", nullptr},
    {0, "DAP", 4, nullptr, 0, "Suspected Double Agent cast.", nullptr},
    {0, "DAT", 3, nullptr, 0, "Started talking.", nullptr},
    {0, "DAX", 2, nullptr, 0, "Left alone while attempting Banana Bread.", nullptr},
    {0, "DAc", 1, nullptr, 0, "Double Agent contacted.", nullptr},
    {0, "DAe", 4, nullptr, 0, "%s enabled.", FormatSituationNameWithCount},
    {0, "DAf", 3, nullptr, 0, "Fake Banana Bread started.", nullptr},
    {0, "DAp", 4, nullptr, 0, "Double Agent cast.", nullptr},
    {0, "DAr", 3, nullptr, 0, "Real Banana Bread started.", nullptr},
    {0, "DAs", 4, nullptr, 0, "%s selected.", FormatSituationNameWithCount},
    {0, "DAt", 3, nullptr, 0, "Stopped talking.", nullptr},
    {0, "DAx", 2, nullptr, 0, "Banana Bread aborted.", nullptr},
    {0, "DRC", 3, HideUnlessObjectIsSpy, 0, "Gulped drink.", nullptr},
    {0, "DRG", 3, HideUnlessObjectIsSpy, 0, "Waiter gave up.", nullptr},
    {0, "DRR", 3, HideUnlessObjectIsSpy, 0, "Request drink from waiter.", nullptr},
    {0, "DRS", 3, HideUnlessObjectIsSpy, 0, "Took last sip of drink.", nullptr},
    {0, "DRg", 3, HideUnlessObjectIsSpy, 0, "Got drink from waiter.", nullptr},
    {0, "DRo", 3, HideUnlessObjectIsSpy, 0, "Waiter offered drink.", nullptr},
    {0, "DRr", 3, HideUnlessObjectIsSpy, 0, "Rejected drink from waiter.", nullptr},
    {0, "DRs", 3, HideUnlessObjectIsSpy, 0, "Sipped drink.", nullptr},
    {0, "GLP", 1, nullptr, 0, "Guest List purloined.", nullptr},
    {0, "GLR", 1, nullptr, 0, "Guest List returned.", nullptr},
    {0, "GLX", 2, nullptr, 0, "Return Guest List aborted.", nullptr},
    {0, "GLe", 4, nullptr, 0, "%s enabled.", FormatSituationNameWithCount},
    {0, "GLp", 3, nullptr, 0, "Guest List purloin pending.", nullptr},
    {0, "GLr", 3, nullptr, 0, "Guest List return pending.", nullptr},
    {0, "GLs", 4, nullptr, 0, "%s selected.", FormatSituationNameWithCount},
    {0, "GLx", 2, nullptr, 0, "Purloin Guest List aborted.", nullptr},
    {0, "ISI", 1, nullptr, 0, "All statues inspected.", nullptr},
    {0, "ISc", 2, nullptr, 0, "Inspection interrupted.", nullptr},
    {0, "ISe", 4, nullptr, 0, "%s enabled.", FormatSituationNameWithCount},
    {0, "ISi", 2, nullptr, 0, "Held statue inspected.", nullptr},
    {0, "ISl", 2, nullptr, 0, "Left statue inspected.", nullptr},
    {0, "ISr", 2, nullptr, 0, "Right statue inspected.", nullptr},
    {0, "ISs", 4, nullptr, 0, "%s selected.", FormatSituationNameWithCount},
    {0, "LZR", 9, HideAlways, 1, "Laser event.", nullptr},
    {0, "Lpn", 3, nullptr, 0, "Spy looks at painting.", nullptr},
    {0, "Lwn", 3, nullptr, 0, "Spy looks out window.", nullptr},
    {0, "MDl", 0, nullptr, 0, "Spy ran out of time.", nullptr},
    {0, "MWc", 0, nullptr, 0, "Missions completed. %.0f second countdown.", FormatTen},
    {0, "MWp", 0, nullptr, 0, "Missions completed. Countdown pending.", nullptr},
    {0, "MWw", 0, nullptr, 0, "Missions completed successfully.", nullptr},
    {0, "MkH", 7, nullptr, 0, "Marked %smost suspicious.", FormatSpyMark},
    {0, "MkL", 7, nullptr, 0, "Marked %sleast suspicious.", FormatSpyMark},
    {0, "Mkb", 8, nullptr, 0, "Marked book.", nullptr},
    {0, "Mkh", 7, nullptr, 0, "Marked %ssuspicious.", FormatSpyMark},
    {0, "Mkl", 7, nullptr, 0, "Marked %sless suspicious.", FormatSpyMark},
    {0, "Mkn", 7, nullptr, 0, "Marked %sneutral suspicion.", FormatSpyMark},
    {0, "New", 0, nullptr, 0, "Game started.", nullptr},
    {0, "OT ", 0, nullptr, 0, "Overtime!", nullptr},
    {0, "SAI", 3, nullptr, 0, "AI takes over Spy character.", nullptr},
    {0, "SSC", 3, nullptr, 0, "Cast member picked up pending statue.", nullptr},
    {0, "SSS", 1, nullptr, 0, "Statue swapped.", nullptr},
    {0, "SSc", 3, nullptr, 0, "Character picked up pending statue.", nullptr},
    {0, "SSd", 2, nullptr, 0, "Dropped statue.", nullptr},
    {0, "SSe", 4, nullptr, 0, "%s enabled.", FormatSituationNameWithCount},
    {0, "SSg", 3, nullptr, 0, "Picked up statue.", nullptr},
    {0, "SSp", 3, nullptr, 0, "Put back statue.", nullptr},
    {0, "SSs", 4, nullptr, 0, "%s selected.", FormatSituationNameWithCount},
    {0, "STS", 1, nullptr, 0, "Target seduced.", nullptr},
    {0, "STb", 3, nullptr, 0, "Begin flirtation with seduction target.", nullptr},
    {0, "STc", 4, nullptr, 0, "Seduction Target cast.", nullptr},
    {0, "STe", 4, nullptr, 0, "%s enabled.", FormatSituationNameWithCount},
    {0, "STf", 2, nullptr, 0, "Flirt with seduction target: %d%%", FormatValue},
    {0, "STn", 2, nullptr, 0, "Failed flirt with seduction target.", nullptr},
    {0, "STs", 4, nullptr, 0, "%s selected.", FormatSituationNameWithCount},
    {0, "Sai", 3, nullptr, 0, "Spy player takes control from AI.", nullptr},
    {0, "SnS", 0, nullptr, 0, "Sniper shot Spy.", nullptr},
    {0, "Snl", 0, nullptr, 0, "Sniper shot too late for sync.", nullptr},
    {0, "Snp", 6, nullptr, 0, "Took shot.", nullptr},
    {0, "Sns", 0, nullptr, 0, "Sniper shot civilian.", nullptr},
};

// Indexed by a type's Class. FormatRoundEvent checks against the same bound of 10, so a new class
// means changing both.
round_event_class RoundEventClasses[10] = {
    {"Game", {0.4f, 0.85f, 0.4f}},  {"Spy", {1.0f, 0.89f, 0.37f}},    {"Spy", {1.0f, 0.63f, 0.47f}},
    {"Spy", {1.0f, 0.37f, 0.37f}},  {"Spy", {0.8f, 0.8f, 0.6f}},      {"Spy", {1.0f, 0.5f, 0.47f}},
    {"Sniper", {0.47f, 0.95f, 1.0f}}, {nullptr, {0, 0, 0}},           {"Sniper", {0.47f, 0.53f, 0.98f}},
    {"Sniper", {0.47f, 0.53f, 0.98f}}};

// Stops at the terminator, so shorter codes leave the upper bytes zero. "LZR" becomes 0x525A4C: L
// (4C) lowest, R (52) highest. The cast through uint8_t keeps a character above 0x7F from
// sign-extending into the other bytes.
uint32_t StringToFourCC(const char* text) {
  if (!text) return 0;
  uint32_t code = 0;
  for (uint32_t i = 0; i < 4 && text[i]; ++i) code |= uint32_t(uint8_t(text[i])) << (8 * i);
  return code;
}

namespace {

// The party ticks on in the frame that ends the round and while its result is awaited, but this
// machine's events of the round have gone to the peer by then: what the party does after that
// belongs to no round, and kept here it would make the two timelines (and journals) differ.
void PushPartyRoundEvent(const char* code, uint32_t ObjectID, uint32_t SecondaryObjectID, uint32_t FlagsToClear,
                         uint32_t Value) {
  // PushRoundEvent accepts both waiting states, so the party's events have to be stopped here;
  // code calling PushRoundEvent directly can still record in them.
  if (GameState == SPY_SERVER_WAITING_FOR_RESULTS || GameState == SNIPER_CLIENT_WAITING_FOR_RESULTS) return;
  PushRoundEvent(code, ObjectID, SecondaryObjectID, FlagsToClear, Value);
}

}  // namespace

void InitializeRoundEvents() {
  // The situations record through these.
  situations::Services.PushRoundEvent = &PushPartyRoundEvent;
  situations::Services.PushLoadoutEvent = &PushLoadoutEvent;
  // Needs no wrapper like the one above: RecordsPlayEvents is already false in the waiting states.
  situations::Services.PushActionTestEvent = &PushActionTestEvent;
  // The codes must be packed before the sort, which uses them as its key. A space is a letter like
  // any other, so "OT " must be pushed with its trailing space to match its row.
  for (round_event_type& t : RoundEventTypes)
    t.Event3CC = uint32_t(uint8_t(t.Name[0])) | uint32_t(uint8_t(t.Name[1])) << 8 | uint32_t(uint8_t(t.Name[2])) << 16;
  // The last letter weighs most, so the order is not alphabetical: "DAC" (0x434144) comes before
  // "ATb" (0x625441). Adding, removing or renaming a row can shift the index of many others.
  std::stable_sort(std::begin(RoundEventTypes), std::end(RoundEventTypes),
                   [](const round_event_type& a, const round_event_type& b) { return a.Event3CC < b.Event3CC; });
  // After sorting, equal codes are neighbours, so comparing each row with the one before it finds
  // every duplicate.
  for (uint32_t i = 1; i < NumRoundEventTypes; ++i)
    ASSERT_MESSAGE(RoundEventTypes[i - 1].Event3CC != RoundEventTypes[i].Event3CC,
                   "duplicate round event type: %s", RoundEventTypes[i].Name);
}

// Binary search over the sorted table, so it gives wrong answers before InitializeRoundEvents.
// With 102 rows the first probe is row 50 and at most seven are needed.
uint32_t GetRoundEventTypeIndex(uint32_t event3cc) {
  // Signed on purpose: for a code below the first row, ub ends at -1, which ends the loop; an
  // unsigned index would wrap around.
  int lb = 0, ub = int(NumRoundEventTypes) - 1;
  while (lb <= ub) {
    ASSERT((lb < (int)NumRoundEventTypes) && (ub < (int)NumRoundEventTypes));
    const int m = lb + (ub - lb) / 2;
    ASSERT(m < (int)NumRoundEventTypes);
    const uint32_t c = RoundEventTypes[m].Event3CC;
    if (c == event3cc) return uint32_t(m);
    if (c < event3cc)
      lb = m + 1;
    else
      ub = m - 1;
  }
  return ~0u;
}

// The bound check turns the ~0 of a failed search into null. The pointer leads into the table
// itself, so it must not be freed, nor kept across the sort.
round_event_type* FindRoundEventType(uint32_t event3cc) {
  const uint32_t i = GetRoundEventTypeIndex(event3cc);
  return i < NumRoundEventTypes ? &RoundEventTypes[i] : nullptr;
}

// The narrower gate, used for action tests and laser events: only states in which play is actually
// running.
bool RecordsPlayEvents(uint32_t s) {
  return s == PRACTICE_SPY || s == PRACTICE_SNIPER || s == SPY_SERVER_PLAYING || s == SNIPER_CLIENT_PLAYING ||
         s == NETTEST_PLAYING;
}

bool RecordsRoundEvents(uint32_t s) {
  // The range test depends on the order of the game state constants: a state inserted between
  // SPY_SERVER_CHOOSE_LEVEL and SPY_SERVER_SYNCING will record as well. Every state that records
  // play events passes here too.
  return RecordsPlayEvents(s) || (s >= SPY_SERVER_CHOOSE_LEVEL && s <= SPY_SERVER_SYNCING) ||
         s == SPY_SERVER_SNIPED || s == SPY_SERVER_WAITING_FOR_RESULTS || s == SNIPER_CLIENT_WAITING_FOR_RESULTS;
}

namespace {

// The match time as a timestamp: whole sixteenths, inside what the events packet can carry.
float EventTime() {
  const float t = RoundEventServices.MatchTime ? RoundEventServices.MatchTime() : 0.0f;
  ASSERT(t >= 0);
  // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
  if (!(t >= 0)) return 0;
  // Cuts down rather than rounds, so a stamp is never later than the event: 12.34 s is 197.44
  // sixteenths, kept as 197, which is 12.3125 s.
  const float stamped = std::trunc(t * 16) / 16;
  // The cap is 4095.9375 s, or 65535 sixteenths, the largest count that fits in 16 bits; later
  // events all share that stamp.
  return std::min(stamped, 4096.0f - 1.0f / 16);
}

// The mask drops a fourth letter so that the code compares equal to the table's three-letter
// codes. The returned reference is good only until the next append, which may move the vector's
// storage.
round_event& Append(const char* code, uint32_t object_id, uint32_t secondary_id) {
  RoundTimeline.emplace_back(EventTime(), StringToFourCC(code) & 0xFFFFFFu, object_id, secondary_id);
  return RoundTimeline.back();
}

// On failure out is left untouched, so an event keeps its zero position; the matching flag, not
// the coordinates, tells whether a position is real.
bool ObjectPosition(uint32_t id, morricklib::vector_3* out) {
  if (id == 0) return false;
  object_system::object* o = object_system::GetObject(id);
  if (!o) return false;
  *out = o->Position;
  return true;
}

}  // namespace

void PushRoundEvent(const char* code, uint32_t ObjectID, uint32_t SecondaryObjectID, uint32_t FlagsToClear,
                    uint32_t Value) {
  if (!RecordsRoundEvents(GameState)) return;
  LogPrintf(0, "PushRoundEvent: %s, %d, %d, %x, %x\n", code ? code : "", int(ObjectID), int(SecondaryObjectID),
            FlagsToClear, Value);
  round_event& e = Append(code, ObjectID, SecondaryObjectID);
  // Positions are copied at the moment of the push, because the objects move on afterwards. The
  // spy's is taken even when the event concerns other objects.
  if (ObjectPosition(SpyID(), &e.SpyPosition)) e.Flags |= round_event::SPY_POSITION;
  if (ObjectPosition(ObjectID, &e.ObjectPosition)) e.Flags |= round_event::OBJECT_POSITION;
  if (ObjectPosition(SecondaryObjectID, &e.SecondaryObjectPosition)) e.Flags |= round_event::SECONDARY_POSITION;
  // Must follow the three lookups, which would otherwise set the bits again. Flags 7 with
  // FlagsToClear 4 leaves 3: the second position is still stored but no longer marked as present.
  e.Flags &= ~FlagsToClear;
  e.Value = Value;
}

void PushLoadoutEvent(const char* code, situations::situation* Situation) {
  // The wider gate, so that loadout events are kept in the states before play starts, from
  // choosing the level to syncing.
  if (!RecordsRoundEvents(GameState)) return;
  ASSERT(Situation);
  if (!Situation) return;
  LogPrintf(0, "PushLoadoutEvent: %s, %s\n", code ? code : "", Situation->GetName(true));
  // Only the pointer is stored, and the formatters call GetName through it later, so the situation
  // must outlive its events in the timeline.
  Append(code, 0, 0).Situation = Situation;
}

void PushActionTestEvent(const char* code, situations::situation* Situation) {
  if (!RecordsPlayEvents(GameState)) return;
  ASSERT(Situation);
  if (!Situation) return;
  LogPrintf(0, "PushActionTestEvent: %s, %s\n", code ? code : "", Situation->GetName(false));
  Append(code, 0, 0).Situation = Situation;
}

void PushLaserEvent(bool force) {
  if (!RecordsPlayEvents(GameState)) return;
  const uint32_t camera = RoundEventServices.CameraMode ? RoundEventServices.CameraMode() : 0;
  const bool level = RoundEventServices.HasLevel && RoundEventServices.HasLevel();
  ASSERT((camera == 2) && level);
  if (!level) return;
  const double now = RoundEventServices.WallClock ? RoundEventServices.WallClock() : GetTimeSeconds();
  // A forced event skips the wait but still restarts it: after one at 100.0 s, an unforced call at
  // 101.5 is dropped, while a forced one is recorded and holds back unforced calls until 103.5.
  if (!force && now - LastLaserEventTime < 2.0) return;
  LastLaserEventTime = now;
  round_event& e = Append("LZR", 0, 0);
  e.Flags |= round_event::IS_LASER_EVENT;
  // With no callback the three fractions keep their default of 0.
  if (RoundEventServices.GetNormalizedSniperCamera)
    RoundEventServices.GetNormalizedSniperCamera(&e.TDistance, &e.TPitch, &e.TYaw);
  const uint32_t mode = RoundEventServices.SniperCameraMode ? RoundEventServices.SniperCameraMode() : 0;
  e.CameraMode = mode;
  if (mode == 0 || mode == 1)
    e.ModeIndex = RoundEventServices.SniperModeIndex ? RoundEventServices.SniperModeIndex(mode) : 0;
  else
    ASSERT(!"unknown SniperCameraMode");
}

// An unknown code counts as visible, so it reaches the list and is shown by FormatRoundEvent as
// "Unhandled" rather than vanishing.
bool IsRoundEventHidden(const round_event& e) {
  const round_event_type* t = FindRoundEventType(e.Event3CC);
  return t && t->Hide && t->Hide(e);
}

// Message and colour may be null and are then skipped. Type comes without a size, so its buffer
// needs at least 10 bytes: "Unhandled" with its terminator is the longest text written there.
void FormatRoundEvent(const round_event& e, char* Type, char* Message, uint32_t MessageSize, float colour[3]) {
  const round_event_type* t = FindRoundEventType(e.Event3CC);
  // The letters of a code that came from the peer may be anything; show the printable ones.
  auto letter = [&](int i) {
    const uint32_t c = e.Event3CC >> (8 * i) & 0xFF;
    return c >= 0x20 && c < 0x7F ? char(c) : '?';
  };
  const char c0 = letter(0), c1 = letter(1), c2 = letter(2);
  ASSERT_MESSAGE(t && (t->Event3CC == e.Event3CC), "Unknown round event 3CC: 0x%06x (%c%c%c)", e.Event3CC, c0, c1,
                 c2);
  ASSERT(Type);
  // Shared by both failure paths below, so that a caller gets complete output even for an event
  // that can't be described.
  auto unhandled = [&] {
    if (Type) strcpy(Type, "Unhandled");
    if (Message && MessageSize) snprintf(Message, MessageSize, "%s", "Unhandled");
    if (colour) {
      colour[0] = 1.0f;
      colour[1] = 0.27f;
      colour[2] = 0.46f;
    }
  };
  if (!t || t->Event3CC != e.Event3CC) {
    unhandled();
    return;
  }
  uint32_t cls = t->Class;
  // Resolved in a local copy, leaving the row alone, since the answer differs per event: a mark on
  // the spy takes class 6, one on anybody else class 8. Both read "Sniper", so only the colour
  // tells them apart.
  if (cls == 7) {
    const uint32_t spy = SpyID();
    cls = spy != 0 && e.ObjectID == spy ? 6 : 8;
  }
  if (cls >= 10 || !RoundEventClasses[cls].Category) {
    ASSERT_FAILED("Invalid class: %d", int(cls));
    unhandled();
    return;
  }
  if (Type) strcpy(Type, RoundEventClasses[cls].Category);
  if (colour)
    for (int i = 0; i < 3; ++i) colour[i] = RoundEventClasses[cls].Colour[i];
  ASSERT_MESSAGE(t->Message, "Unknown round event 3CC: 0x%06x (%c%c%c)", e.Event3CC, c0, c1, c2);
  // Type and colour are already filled by now, so a caller that wants just those can pass no
  // message buffer.
  if (!Message || !MessageSize) return;
  // A row without a formatter is printed through "%s", so a percent sign in its text stays
  // literal; a row with a conversion in its message needs a formatter to fill it.
  if (!t->Message)
    Message[0] = 0;
  else if (t->Formatter)
    t->Formatter(e, t->Message, Message, MessageSize);
  else
    snprintf(Message, MessageSize, "%s", t->Message);
}
