// The peer's round events (packet 5): a packet either decodes whole into events that the merge,
// the hide tests, the results screen's sentences and the journal's tree can take, or is refused
// with nothing kept; what decodes packs again into a packet that decodes to the same events.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_quiet.h"
#include "match/journal.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match_fuzz_world.h"
#include "property/property.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  static const bool init = [] {
    InitializeRoundEvents();
    RoundEventServices.SpyID = [] { return 1u; };
    return true;
  }();
  (void)init;
  match_fuzz::Reset(size >= 6 ? uint16_t(data[4] | data[5] << 8) : 1);
  if (!UnpackRoundEvents(data, uint32_t(size))) {
    if (!PeerRoundTimeline.empty()) __builtin_trap();
    return 0;
  }
  const std::vector<round_event> first = PeerRoundTimeline;
  for (const round_event& e : first)
    if (e.MatchTimestamp >= 4096 || e.Value > round_event::NO_VALUE || (e.Flags & ~uint32_t(15)) ||
        !FindRoundEventType(e.Event3CC))
      __builtin_trap();

  // Again through our own packer.
  RoundTimeline = first;
  static auto buffer = std::make_unique<round_events_buffer>();
  PackRoundEvents(*buffer);
  if (!UnpackRoundEvents(reinterpret_cast<const uint8_t*>(&buffer->Packet), buffer->Size)) __builtin_trap();
  if (PeerRoundTimeline.size() != first.size()) __builtin_trap();
  for (size_t i = 0; i < first.size(); ++i)
    if (PeerRoundTimeline[i].Event3CC != first[i].Event3CC ||
        PeerRoundTimeline[i].MatchTimestamp != first[i].MatchTimestamp)
      __builtin_trap();

  // The merge, the results screen's text and the journal's tree.
  RoundTimeline.clear();
  MergeRoundTimelines();
  MarkHiddenRoundEvents();
  for (const round_event& e : RoundTimeline) {
    char type[32], message[256];
    float colour[3];
    FormatRoundEvent(e, type, message, sizeof message, colour);
  }
  DestroyProperty(BuildJournal("20260101-00-00-00"));
  RoundTimeline.clear();
  return 0;
}
