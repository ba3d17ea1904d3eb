// The three replication streams end to end: the spy's wrappers code them, the wire carries them
// with a delay (snapshots as datagrams, one of them lost), the sniper's side dispatches on the
// first byte, queues, and replays 0.75 s of play time behind the stamps.
#include "match/network_wrappers.h"
#include "match_test_support.h"

using namespace network;

class ReplicationTest : public MatchTest {};

TEST_F(ReplicationTest, SpyToSniperThroughTheWire) {
  character::character_data* guest = MakeCharacter();
  object_system::object* chair = MakeObject();
  MapStatic({guest->Object, chair});
  SetActiveCharacterCount(1);
  CharacterStateSendCounter = 0;  // runs on across plays; start this one on a sending frame
  wire_->delay = 0.1;
  wire_->lose_every = 2;  // every second datagram is lost
  PeerLink sniper;
  LoopbackLobby sniper_lobby(&wire_->End(1));
  sniper.lobby = &sniper_lobby;

  // The spy's frames from play time 1.0 to 1.2.
  for (int frame = 0; frame < 13; ++frame) {
    SetPlayTime(1.0 + frame / 60.0);
    guest->Object->Position = vector_3(2.0f + frame * 0.1f, 3.0f, 0);
    if (frame == 0) {
      SetObjectOfInterest(guest, chair->ID);
      SetObjectPosition(chair->ID, vector_3(7.5f, 10.0f, 1.0f));
    }
    PotentiallySendCharacterStatePacket();
    FlushCommandsPacket(false);
    FlushEffectsPacket(false);
    wire_->now += 1 / 60.0;
  }
  // Undo on this machine what the sniper's replay must bring back.
  guest->object_of_interest = 0;
  chair->Position = vector_3();

  auto receive = [&] {
    uint8_t buffer[65536];
    while (unsigned n = sniper.ReceivePacket(buffer, sizeof buffer)) {
      switch (buffer[0]) {
        case TYPE_CHARACTER_STATE: ParseCharacterStatePacket(buffer, n); break;
        case TYPE_COMMANDS: QueueCommandsPacket(buffer, n); break;
        case TYPE_EFFECTS: QueueEffectsPacket(buffer, n); break;
        default: ADD_FAILURE() << "type " << int(buffer[0]);
      }
    }
  };
  auto update = [] {
    UpdateCommandsState(0, false);
    UpdateEffectsState(0, false);
    UpdateCharacterState(0, false);
  };
  wire_->now += 0.2;
  receive();
  EXPECT_EQ(CommandsHistory.size(), 1u);
  EXPECT_EQ(EffectsHistory.size(), 1u);
  // Seven snapshots were sent (every second frame of 13), of which the wire lost every second.
  EXPECT_EQ(CharacterStateHistory.size(), 4u);

  SetPlayTime(1.74);
  update();
  EXPECT_EQ(guest->object_of_interest, 0u);
  EXPECT_EQ(chair->Position.x, 0.0f);
  SetPlayTime(1.75);
  update();
  EXPECT_EQ(guest->object_of_interest, chair->ID);
  EXPECT_NEAR(chair->Position.x, 7.5f, 10.0f / 1023);
  EXPECT_NEAR(chair->Position.y, 10.0f, 20.0f / 1023);
  // At 1.85 the guest is shown where it stood at 1.10: between the snapshots of 1.0667 and 1.1333.
  SetPlayTime(1.85);
  update();
  EXPECT_NEAR(guest->Object->Position.x, 2.0f + 6 * 0.1f, 0.01f);
  EXPECT_EQ(ProtocolErrors, 0u);
}
