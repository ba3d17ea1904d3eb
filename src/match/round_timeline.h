// The end of a round: each machine sends its own round events to the other in one packet (type 5),
// merges the peer's into its timeline, thins out runs of repeated marks, flags the events that the
// results screen leaves out and saves the journal (journal.h).
//
// The packet is a raw six-byte header (type, version, event count, play id, little-endian) and a
// range-coded body. What arrives from the peer is checked whole before anything of it is used: a
// packet that is short, of another type or version, claims more events than may travel, or whose
// body does not decode to exactly its events is refused and counted as a protocol error.
//
// A timeline larger than one packet may carry keeps what matters: the end-of-round events always,
// then the events the results screen lists, then the laser samples, then the hidden events.
#pragma once

#include <cstdint>
#include <vector>

#include "match/round_events.h"

#pragma pack(push, 1)
struct round_events_packet {
  static constexpr uint32_t MAX_NUM_EVENTS = 1024;
  static constexpr uint32_t HEADER_BYTES = 6;
  static constexpr uint32_t MAX_BODY_BYTES = 16384;
  static constexpr uint8_t PACKET_VERSION = 1;

  uint8_t Type = 5;
  uint8_t Version = PACKET_VERSION;
  uint16_t NumEvents = 0;
  uint16_t PlayID = 0;
  uint8_t Body[MAX_BODY_BYTES];
};
#pragma pack(pop)
static_assert(sizeof(round_events_packet) == round_events_packet::HEADER_BYTES + round_events_packet::MAX_BODY_BYTES);

struct round_events_buffer {
  uint32_t Size = 0;  // bytes of Packet in use
  round_events_packet Packet;
};

constexpr uint32_t TIMESTAMP_FRACTION_BITS = 4;

// The events of the last round-events packet read.
extern std::vector<round_event> PeerRoundTimeline;
// Events of RoundTimeline without the hidden flag, after PrepareRoundTimeline.
extern uint32_t VisibleRoundEventCount;

// Codes RoundTimeline for the current play.
void PackRoundEvents(round_events_buffer& Buffer);
// Sends the buffer reliably; false (reported) when the link refused it.
bool SendRoundEventsBuffer(const round_events_buffer& Buffer);
// Fills PeerRoundTimeline from a received packet 5; null only empties it. False, with the list
// left empty and a protocol error counted, when the packet is damaged.
bool UnpackRoundEvents(const uint8_t* packet, uint32_t size);
// The play id of a received packet 5 (bytes 4-5); false when it is too short to have one.
bool GetRoundEventsPlayID(const uint8_t* packet, uint32_t size, uint16_t* play_id);

// Steps of PrepareRoundTimeline, apart for tests: the peer's events appended and sorted by time
// (ours first at equal times), then runs of marks merged.
void MergeRoundTimelines();
void MergeMarks(std::vector<round_event>& timeline);
// Sets the hidden flag by each type's hide test and counts the rest into VisibleRoundEventCount.
void MarkHiddenRoundEvents();
// Merge, mark, save the journal. Once per round, when both the result and the peer's events are in.
void PrepareRoundTimeline();
