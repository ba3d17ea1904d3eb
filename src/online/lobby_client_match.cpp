// The match set-up: invitation and play through the lobby, the peer socket's candidates sealed
// through the lobby, and the two players' user-to-user authentication over the peer socket.
//
// The inviting side (A) accepts: its context is keyed with its own TGT's session key, and the
// ticket of its TGT travels to B through the lobby. B asks the KDC for a user-to-user ticket to
// A with that TGT, sends A an AP-REQ with its sealed version, and A answers with an AP-REP and its
// own sealed version. A checks that the ticket's client is the player the lobby named, realm
// included; B's mutual check is the AP-REP, which only the holder of A's TGT key can make.
#include <algorithm>
#include <cstring>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/log.h"
#include "base/uuidutils.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"

namespace lobby {

namespace {

// Text form of a raw 16-byte id, for the log lines. The buffer has to hold the text and its
// terminator.
std::string IdText(const id16& id) {
  uuid u;
  std::memcpy(u.Bytes, id.data(), 16);
  char text[23];
  UUIDToString(u, text);
  return text;
}

constexpr uint32_t PEER_AUTH_BUFFER_SIZE = 1544;

// The two fields of a peer authentication message.
bool EncodePeerAuth(const byte_string& ap, const byte_string& sealed, std::vector<uint8_t>& out) {
  // The limits are exclusive because each also serves as the range of the encoded length: a value
  // encoded with range N must lie between 0 and N - 1.
  if (ap.size() >= AP_REQ_LIMIT || sealed.size() >= VER_PRIV_LIMIT) return false;
  // The encoder writes straight into this memory, so the vector has its full size first and is cut
  // to the encoded length at the end. It must not be resized while the encoder is in use.
  out.assign(PEER_AUTH_BUFFER_SIZE, 0);
  arithmetic_encoder e(out.data(), uint32_t(out.size()));
  e.encode(uint32_t(ap.size()), AP_REQ_LIMIT);
  e.encode_bytes(ap.data(), uint32_t(ap.size()));
  e.encode(uint32_t(sealed.size()), VER_PRIV_LIMIT);
  e.encode_bytes(sealed.data(), uint32_t(sealed.size()));
  // The overflow test follows the last write, so it covers both fields. On failure out keeps its
  // working size and must not be sent.
  const uint32_t n = e.get_bytes(nullptr);
  if (e.overflowed()) return false;
  out.resize(n);
  return true;
}

// Reads the fields in the order EncodePeerAuth writes them, with the same ranges; a change to one
// needs the same change to the other. On a false return the outputs may be partly filled.
bool DecodePeerAuth(const std::vector<uint8_t>& in, byte_string& ap, byte_string& sealed) {
  arithmetic_decoder d(in.data(), uint32_t(in.size()));
  const uint32_t n1 = d.decode(AP_REQ_LIMIT);
  // The length comes from the peer, so it is checked before anything is allocated or copied. A
  // 200-byte message that announces a field of 201 bytes is refused here.
  if (d.underflowed() || n1 > in.size()) return false;
  ap.resize(n1);
  d.decode_bytes(ap.data(), n1);
  const uint32_t n2 = d.decode(VER_PRIV_LIMIT);
  if (d.underflowed() || n2 > in.size()) return false;
  sealed.resize(n2);
  d.decode_bytes(sealed.data(), n2);
  // The message must end exactly where its second field does: one that is cut short or carries
  // extra bytes is refused.
  return !d.underflowed() && d.on_last_byte();
}

// Wraps the bytes without copying them. The string must outlive the krb5_data and must not be
// resized meanwhile, and the result must not be handed to krb5_free_data_contents, since the
// string owns the memory.
krb5_data AsData(byte_string& b) { return krb5_data{KV5M_DATA, unsigned(b.size()), reinterpret_cast<char*>(b.data())}; }

}  // namespace

// --- invitation ---

bool LobbyClient::Invite(uint32_t PeerID, uint32_t RoomID) {
  CheckMainThread();
  // Two jobs share this method: in IN_LOBBY it sends an invitation, in INVITED it accepts the one
  // received. In other states there is no server to use and the call fails.
  server* s = (State == IN_LOBBY || State == INVITED) ? ActiveServer() : nullptr;
  if (!s) {
    LogPrintf(0, "LobbyClient could not invite %d in %s\n", int(PeerID), LobbyStateText(State));
    return false;
  }
  client* c = s->FindClient(PeerID);
  if (!c) {
    LogPrintf(0, "LobbyClient could not find other client %d\n", int(PeerID));
    return false;
  }
  // The answer goes to the inviter on record with his cookie; PeerID has served only for the
  // lookup above. The state stays INVITED until the lobby's play message arrives.
  if (State == INVITED) {
    SendMessage(s, invite_answer_message{PeerClientID, InviteCookie});
    LogPrintf(0, "LobbyClient accepting invitation from %d to play\n", int(PeerClientID));
    return true;
  }
  ASSERT_MESSAGE(RoomID, "InviteRoomID");
  SetUpEndTold = false;
  PeerClientID = PeerID;
  InviteRoomID = RoomID;
  // The name is kept beside the id because ids are reused. It is the name that the later
  // invitation check and the ticket check rely on.
  PeerClientName = c->Username;
  async_krb5_wrapper* k = krb5();
  ASSERT_MESSAGE(k, "krb5");
  if (!k) return false;
  // A context left from an earlier set-up is freed first, since the call below stores a new one in
  // the same pointer.
  if (p2pauth_con || p2pauthn_state != WAITING_AUTHN) {
    ASSERT_FAILED("!p2pauth_con && (p2pauthn_state == WAITING_AUTHN)");
    FreePeerAuth();
  }
  krb5_data krbtgt{};
  // Asking for the krbtgt makes this the accepting side. The state is still IN_LOBBY here, so the
  // failures from here to the send leave the client in the lobby.
  const krb5_error_code err = k->CreateUserToUserAuthContext(&p2pauth_con, &krbtgt);
  if (err) {
    ASSERT_MESSAGE(!err, "err: %d", int(err));
    LogPrintf(0, "LobbyClient couldn't get creds to %s: %d\n", PeerClientName.c_str(), int(err));
    return false;
  }
  const bool ticket_ok = p2pauth_con && krbtgt.data && krbtgt.length < KRBTGT_LIMIT;
  ASSERT_MESSAGE(ticket_ok, "p2pauth_con && krbtgt.data && (krbtgt.length < KRBTGT_LIMIT)");
  invite_message m;
  m.PeerID = PeerID;
  m.RoomID = RoomID;
  // The ticket is copied before the library's memory is released, and the release comes before the
  // ticket_ok test so that both outcomes free it.
  if (krbtgt.data) m.Ticket.assign(krbtgt.data, krbtgt.data + krbtgt.length);
  krb5_free_data_contents(k->context(), &krbtgt);
  if (!ticket_ok) {
    FreePeerAuth();
    return false;
  }
  SendMessage(s, m);
  // From here TickPeer waits for the other player's AP-REQ, once the peer link is up.
  p2pauthn_state = SERVER_WAIT_AP_REQ;
  State = INVITING;
  LogPrintf(0, "LobbyClient inviting %d %s to play\n", int(PeerClientID), PeerClientName.c_str());
  return true;
}

// The invited side: an initiator context and the request for a user-to-user ticket to the inviter.
bool LobbyClient::StartUserToUser(const byte_string& ticket) {
  async_krb5_wrapper* k = krb5();
  if (!k) return false;
  // No krbtgt is asked for, because on this side the ticket used is the one received from the
  // inviter.
  krb5_error_code err = k->CreateUserToUserAuthContext(&p2pauth_con, nullptr);
  ASSERT_MESSAGE(!err && p2pauth_con, "!err && p2pauth_con");
  if (err || !p2pauth_con) {
    LogPrintf(0, "LobbyClient couldn't get creds to %s: %d\n", PeerClientName.c_str(), int(err));
    GiveUp();
    return false;
  }
  // krb5_data holds a non-const pointer, so the const ticket is copied before it is wrapped.
  byte_string copy = ticket;
  krb5_data second = AsData(copy);
  // Being in progress is a normal result here: this call starts the request, and PeerSendApReq
  // asks for the outcome on later ticks.
  err = k->GetCredsToServiceOrUser(PeerClientName.c_str(), nullptr, &second, true);
  if (err && err != KRB5_WRAPPER_EINPROGRESS) {
    LogPrintf(0, "LobbyClient couldn't get creds to %s: %d\n", PeerClientName.c_str(), int(err));
    GiveUp();
    return false;
  }
  p2pauthn_state = CLIENT_SEND_AP_REQ;
  return true;
}

// Handles both an invitation and its withdrawal, which has an InviterID of 0. What it means
// depends on the state the frame is read in. A false return follows a change of state; true means
// that the frame is dealt with.
bool LobbyClient::HandleInvitation(server* s, lobby_state state, std::span<const uint8_t> frame) {
  invitation_message m;
  if (!Decode(frame, m)) {
    LogPrintf(0, "LobbyClient bad invitation in %s, ignored\n", LobbyStateText(State));
    return true;
  }
  if (state == IN_LOBBY) {
    // There is no invitation to withdraw in this state.
    if (m.InviterID == 0) return true;
    client* c = s->FindClient(m.InviterID);
    if (!c) {
      LogPrintf(0, "LobbyClient cannot find other client (%d) in %s, bailing back to CHOOSING.\n", int(m.InviterID),
                s->Name.c_str());
      SetStateChoosing();
      return false;
    }
    SetUpEndTold = false;
    PeerClientID = m.InviterID;
    PeerClientName = c->Username;
    InviteRoomID = m.RoomID;
    InviteCookie = m.Cookie;
    State = INVITED;
    if (p2pauth_con || p2pauthn_state != WAITING_AUTHN) {
      LogPrintf(0,
                "LobbyClient got invite in %s from %d/\"%s\" in room %u with cookie 0x%08x, but p2p state invalid: "
                "%d/%p\n",
                LobbyStateText(state), int(PeerClientID), PeerClientName.c_str(), InviteRoomID, InviteCookie,
                int(p2pauthn_state), static_cast<void*>(p2pauth_con));
      ReturnToLobby(true);
      return true;
    }
    LogPrintf(0, "LobbyClient got invite in %s from %d/\"%s\" in room %u with cookie 0x%08x, switching to INVITED\n",
              LobbyStateText(state), int(PeerClientID), PeerClientName.c_str(), InviteRoomID, InviteCookie);
    // The ticket is requested now, before the player has accepted, so that it can be under way
    // while he decides. When the context or the request fails, StartUserToUser has already given
    // the set-up up, and the false below is right in that case too.
    StartUserToUser(m.Ticket);
    // What follows (the inviter's withdrawal may already be here) is read in the new state.
    return false;
  }
  if (state == INVITING) {
    if (m.InviterID == 0) {
      LogPrintf(0, "LobbyClient invite %d, got 0, bailing\n", int(PeerClientID));
      ReturnToLobby(false);
      return false;
    }
    // The id alone is not the player: one who left gives his id up, and a newcomer's invitation
    // under it is not the answer of the player invited.
    const client* inviter = s->FindClient(m.InviterID);
    if (m.InviterID != PeerClientID || !inviter || inviter->Username != PeerClientName) {
      LogPrintf(0, "LobbyClient invited %d/%s, got %d, bailing\n", int(PeerClientID), PeerClientName.c_str(),
                int(m.InviterID));
      ReturnToLobby(false);
      return false;
    }
    // Both invited each other: this side answers and becomes the one that sends the AP-REQ.
    LogPrintf(0, "LobbyClient got simultaneous invite in %s from %d/\"%s\", accepting and switching to INVITED\n",
              LobbyStateText(state), int(m.InviterID), PeerClientName.c_str());
    // The player has already shown that he wants this match by inviting, so the answer goes out
    // without asking him. The other side's room and cookie replace our own.
    State = INVITED;
    InviteRoomID = m.RoomID;
    InviteCookie = m.Cookie;
    SendMessage(s, invite_answer_message{PeerClientID, m.Cookie});
    LogPrintf(0, "LobbyClient accepting invitation from %d to play\n", int(PeerClientID));
    ASSERT_MESSAGE(p2pauth_con && p2pauthn_state == SERVER_WAIT_AP_REQ,
                   "p2pauth_con && p2pauthn_state == SERVER_WAIT_AP_REQ");
    // The accepting context made by Invite has no use in the new role. It goes before
    // StartUserToUser, which puts an initiator context in the same pointer.
    FreePeerAuth();
    StartUserToUser(m.Ticket);
    return false;
  }
  // INVITED and later.
  if (m.InviterID == 0) {
    LogPrintf(0, "LobbyClient invite %d, got 0, bailing\n", int(PeerClientID));
    // The other side gave the set-up up (or left it): its player is told why, and so is ours.
    if (state == CONNECTING_MATCH) SayWhySetUpEnds("Problem connecting to %s.");
    ReturnToLobby(false);
    return false;
  }
  ASSERT_FAILED("shouldn't get here");
  // A stray invitation ends a set-up that is still going on, but in later states it is ignored so
  // that a running match goes on.
  if (state == INVITED || state == CONNECTING_MATCH) {
    LogPrintf(0, "LobbyClient got invalid invite packet from %d in %s while peer %d, bailing\n", int(m.InviterID),
              LobbyStateText(state), int(PeerClientID));
    ReturnToLobby(true);
    return false;
  }
  return true;
}

// A play message starts the connection on both sides. A PeerID of 0 means that the match is off.
// As in HandleInvitation, false follows a change of state.
bool LobbyClient::HandlePlay(server* s, lobby_state state, std::span<const uint8_t> frame) {
  play_message m;
  if (!Decode(frame, m)) {
    LogPrintf(0, "LobbyClient bad play message in %s, ignored\n", LobbyStateText(State));
    return true;
  }
  if (state == INVITING) {
    if (m.PeerID != PeerClientID) {
      LogPrintf(0, "LobbyClient invited %d, got %d\n", int(PeerClientID), int(m.PeerID));
      // The lobby paired us with someone we did not invite: a peer id of 0 with the message's
      // cookie turns that down.
      SendMessage(s, invite_answer_message{0, m.Cookie});
      ReturnToLobby(false);
      return false;
    }
    // Kept because ReportMatch sends it to the lobby and HandleInMatch compares the confirmation
    // with it.
    MatchID = m.MatchID;
    LogPrintf(0, "LobbyClient got play in %s from %d/0x%08x for match %s, switching to CONNECTING_MATCH\n",
              LobbyStateText(state), int(m.PeerID), m.Cookie, IdText(MatchID).c_str());
    State = CONNECTING_MATCH;
    // Zero in ConnectingSince means "not started" to TickMatchConnection, hence a time that is
    // never zero.
    ConnectingSince = talk_base::TimeNonZero();
    ConnectingLinkUp = false;
    SendConnectionString(s, p2psocket);
    // The inviter learns the cookie from this message and confirms with it. The invited side got
    // it with the invitation and answered when it accepted, so its branch below sends no answer.
    SendMessage(s, invite_answer_message{m.PeerID, m.Cookie});
    return false;
  }
  if (state == INVITED) {
    if (m.PeerID == 0) {
      LogPrintf(0, "LobbyClient play %d, got %d, bailing\n", int(PeerClientID), int(m.PeerID));
      ReturnToLobby(false);
      return false;
    }
    if (m.PeerID != PeerClientID) {
      LogPrintf(0, "LobbyClient play %d, got %d, bailing\n", int(PeerClientID), int(m.PeerID));
      ReturnToLobby(true);
      return false;
    }
    MatchID = m.MatchID;
    LogPrintf(0, "LobbyClient got play in %s from %d/0x%08x for match %s, switching to CONNECTING_MATCH\n",
              LobbyStateText(state), int(m.PeerID), m.Cookie, IdText(MatchID).c_str());
    // The authentication context and its state were set up when the invitation came, so only the
    // connection has to be started here.
    State = CONNECTING_MATCH;
    ConnectingSince = talk_base::TimeNonZero();
    ConnectingLinkUp = false;
    SendConnectionString(s, p2psocket);
    return false;
  }
  if (m.PeerID == 0) {
    LogPrintf(0, "LobbyClient play %d, got %d, bailing\n", int(PeerClientID), int(m.PeerID));
    ReturnToLobby(false);
    return false;
  }
  ASSERT_FAILED(state == CONNECTING_MATCH ? "shouldn't get here" : "shouldn't get here!");
  return true;
}

// --- candidates ---

bool LobbyClient::HandleRemoteCandidate(server* s, lobby_state state, std::span<const uint8_t> frame) {
  // Whether the candidate is wanted is noted first but acted on only after it is opened. The lobby
  // numbers what it seals, and leaving one unopened would make the next arrive out of step.
  const bool wanted = AcceptsMessage(state, TYPE_LOBBY_CANDIDATE_PACKET);
  candidate_message m;
  std::string text;
  bool opened = false;
  if (!Decode(frame, m)) {
    LogPrintf(0, "LobbyClient bad candidate message in %s\n", LobbyStateText(state));
  } else if (m.SealedCandidate.empty()) {
    return true;  // a fresh peer socket's announcement: nothing sealed, nothing to use
  } else {
    opened = OpenFromLobby(s, m.SealedCandidate, &text);
  }
  if (!wanted) {
    // A match that is over here (withdrawn as the lobby started it, or left) still had the lobby
    // seal this for us.
    LogPrintf(0, "LobbyClient %s %u byte candidate in %s, dropped\n", opened ? "opened" : "could not open",
              unsigned(frame.size()), LobbyStateText(state));
    return true;
  }
  // This covers a frame that did not decode as well as one that did not open.
  if (!opened) {
    if (state != CONNECTING_MATCH) return true;  // the link is up already; nothing waits for it
    LogPrintf(0, "LobbyClient candidate from %d does not open, giving up\n", int(PeerClientID));
    GiveUp();
    return false;
  }
  p2p_candidate c;
  // Text that is too long or does not parse is skipped without ending the set-up.
  const bool parsed = text.size() < CANDIDATE_PRIV_LENGTH_LIMIT && ParseCandidateText(text.data(), text.size(), &c);
  if (!parsed || !p2psocket) return true;
  // The socket's remote candidates are replaced and not added to, so it ends up with the one from
  // the latest message. The commit comes after the new one is in.
  p2psocket->ClearRemoteCandidates();
  p2psocket->AddRemoteCandidate(c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                                c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(),
                                c.generation);
  p2psocket->CommitRemoteCandidates();
  // The candidate carries a username and password, so the log gets a redacted form.
  LogPrintf(0, "LobbyClient candidate from %d: %s\n", int(PeerClientID),
            RedactCandidateText(FormatCandidateText(c)).c_str());
  return true;
}

// Opens a message sealed by the lobby, first in strict order and then, if it is out of step, by
// comparing its number here. On success text holds the content; on failure it is left alone.
bool LobbyClient::OpenFromLobby(server* s, const byte_string& sealed_in, std::string* text) {
  async_krb5_wrapper* k = krb5();
  if (!k || !s->auth_con) return false;
  krb5_context ctx = k->context();
  byte_string copy = sealed_in;
  krb5_data sealed = AsData(copy), out{};
  // Starting from BADORDER sends a session that has already had a gap straight to the tolerant
  // path, with the strict attempt skipped.
  krb5_error_code err = KRB5KRB_AP_ERR_BADORDER;
  if (!s->SealedGap) err = krb5_rd_priv(ctx, s->auth_con, &sealed, &out, nullptr);
  if (err == KRB5KRB_AP_ERR_BADORDER) {
    // Out of step: still the session's if it opens, and taken if it comes later in the lobby's
    // sequence than anything taken so far (the lobby left some out); an earlier one is a replay.
    krb5_int32 flags = 0;
    krb5_auth_con_getflags(ctx, s->auth_con, &flags);
    // With DO_SEQUENCE off the library stops refusing a number it did not expect, and RET_SEQUENCE
    // makes it report that number in replay. The saved flags go back right after the call, so
    // nothing else runs with order checking off.
    krb5_auth_con_setflags(ctx, s->auth_con,
                           (flags & ~KRB5_AUTH_CONTEXT_DO_SEQUENCE) | KRB5_AUTH_CONTEXT_RET_SEQUENCE);
    krb5_replay_data replay{};
    err = krb5_rd_priv(ctx, s->auth_con, &sealed, &out, &replay);
    krb5_auth_con_setflags(ctx, s->auth_con, flags);
    if (!err) {
      krb5_int32 expected = 0;
      if (!s->SealedGap) krb5_auth_con_getremoteseqnumber(ctx, s->auth_con, &expected);
      const uint32_t next = s->SealedGap ? s->NextSealedSeq : uint32_t(expected);
      // The signed difference keeps the order right when the 32-bit number wraps. Expecting 10,
      // number 8 gives -2 and is refused, while 13 gives 3 and is taken with three left out.
      // Expecting 0xFFFFFFFF, number 1 gives 2 and is taken.
      if (int32_t(uint32_t(replay.seq) - next) < 0) {
        krb5_free_data_contents(ctx, &out);
        LogPrintf(0, "LobbyClient sealed message %u from lobby \"%s\" comes before %u, refused\n",
                  unsigned(replay.seq), s->Name.c_str(), next);
        return false;
      }
      LogPrintf(0, "LobbyClient lobby \"%s\" left out %u sealed messages before %u\n", s->Name.c_str(),
                unsigned(uint32_t(replay.seq) - next), unsigned(replay.seq));
      // A read without DO_SEQUENCE does not move the context's own expected number on, so from the
      // first gap NextSealedSeq does the counting. After number 13 it is 14, and 13 itself would
      // then be refused.
      s->SealedGap = true;
      s->NextSealedSeq = uint32_t(replay.seq) + 1;
    }
  }
  if (err) {
    LogPrintf(0, "LobbyClient couldn't open a sealed message from lobby \"%s\": %d\n", s->Name.c_str(), int(err));
    return false;
  }
  // Copied by length, since the opened data need not end in a zero, and before the library's
  // buffer is freed.
  text->assign(out.data, out.length);
  krb5_free_data_contents(ctx, &out);
  return true;
}

// Tells whether the text stays under the limit once sealed. It seals in a scratch context, because
// a trial in the session's context would use up a sequence number that the lobby never sees.
bool LobbyClient::SealedCandidateFits(server* s, const std::string& text) {
  async_krb5_wrapper* k = krb5();
  if (!k || !s->auth_con) return false;
  krb5_context ctx = k->context();
  // Sealed in a context like the session's (its addresses, ports and sending key) as its second
  // message, whose sequence number 1 takes one byte (0 is left out). The session's own number may
  // take more, and each of the nine enclosing lengths a byte more with it.
  krb5_int32 next = 0;
  krb5_auth_con_getlocalseqnumber(ctx, s->auth_con, &next);
  // Counts the bytes of a signed DER integer, which needs a spare top bit: 127 takes one byte, 128
  // takes two and 40000 takes three. The slack is then 9, 10 and 11; the largest 32-bit values
  // take five bytes, giving 13.
  uint32_t number_bytes = 1;
  while (number_bytes < 5 && uint64_t(uint32_t(next)) >= (uint64_t(1) << (8 * number_bytes - 1))) ++number_bytes;
  const uint32_t slack = number_bytes - 1 + 9;
  krb5_key key = nullptr;
  krb5_auth_context scratch = nullptr;
  bool fits = false;
  // The session's sending subkey is preferred and its main key is the fallback, so the trial uses
  // the same kind of encryption as the real message and grows by as much.
  if (krb5_auth_con_getsendsubkey_k(ctx, s->auth_con, &key) || !key) krb5_auth_con_getkey_k(ctx, s->auth_con, &key);
  if (key && !k->CreateClientAuthContext(&scratch) && !krb5_auth_con_setsendsubkey_k(ctx, scratch, key)) {
    std::string copy = text;
    krb5_data in{KV5M_DATA, unsigned(copy.size()), copy.data()};
    for (int i = 0; i < 2; ++i) {
      krb5_data sealed{};
      if (krb5_mk_priv(ctx, scratch, &in, &sealed, nullptr)) {
        fits = false;
        break;
      }
      // The second round's result replaces the first, so the verdict is that of the message
      // numbered 1. A failure in either round counts as not fitting.
      fits = sealed.length + slack < CANDIDATE_PRIV_LENGTH_LIMIT;
      krb5_free_data_contents(ctx, &sealed);
    }
  }
  // Both are released whichever step failed; the key fetched above is a reference of our own.
  if (scratch) krb5_auth_con_free(ctx, scratch);
  if (key) krb5_k_free_key(ctx, key);
  return fits;
}

void LobbyClient::FlushLocalCandidates() {
  // The lock is held throughout, so the list cannot change between the sealing and the clear at
  // the end.
  std::lock_guard<std::mutex> hold(CandidateLock);
  // These early returns leave the list as it is, so candidates gathered before the lobby session
  // is ready go out on a later call.
  if (LocalCandidates.empty() || State < IN_LOBBY) return;
  server* s = ActiveServer();
  if (!s || s->ID != ConnectedServerID) return;
  async_krb5_wrapper* k = krb5();
  if (!k) return;
  for (auto& c : LocalCandidates) {
    ASSERT_MESSAGE(c.Generation < CANDIDATE_GENERATION_LIMIT, "CANDIDATE_GENERATION_LIMIT");
    // Checked before the real seal: each seal in the session's context takes the next sequence
    // number, and one that was then not sent would leave a gap.
    if (!SealedCandidateFits(s, c.Text)) {
      LogPrintf(0, "LobbyClient dropping local candidate of %u characters: too long once sealed\n",
                unsigned(c.Text.size()));
      continue;
    }
    krb5_data in{KV5M_DATA, unsigned(c.Text.size()), c.Text.data()}, sealed{};
    if (krb5_error_code err = krb5_mk_priv(k->context(), s->auth_con, &in, &sealed, nullptr)) {
      LogPrintf(0, "LobbyClient couldn't seal a candidate: %d\n", int(err));
      continue;
    }
    candidate_message m;
    // The remainder keeps the value in range for the encoder where the assertion does not stop the
    // program.
    m.Generation = c.Generation % CANDIDATE_GENERATION_LIMIT;
    m.SealedCandidate.assign(sealed.data, sealed.data + sealed.length);
    krb5_free_data_contents(k->context(), &sealed);
    ASSERT_MESSAGE(m.SealedCandidate.size() < CANDIDATE_PRIV_LENGTH_LIMIT, "CANDIDATE_PRIV_LENGTH_LIMIT");
    SendMessage(s, m);
  }
  // Candidates that were too long or failed to seal go too; they are not tried again.
  LocalCandidates.clear();
}

// --- in match, game ids ---

void LobbyClient::HandleInMatch(std::span<const uint8_t> frame) {
  in_match_confirmed_message m;
  if (!Decode(frame, m)) return;
  // Only the match this client set up and authenticated counts.
  if (p2pauthn_state != AUTHN || m.MatchID != MatchID) {
    LogPrintf(0, "LobbyClient got IN_MATCH for match %s while %s with match %s, authn %u, bailing\n",
              IdText(m.MatchID).c_str(), LobbyStateText(State), IdText(MatchID).c_str(), unsigned(p2pauthn_state));
    ReturnToLobby(true);
    return;
  }
  LogPrintf(0, "LobbyClient got IN_MATCH in %s for match %s, switching to IN_MATCH\n", LobbyStateText(State),
            IdText(MatchID).c_str());
  State = IN_MATCH;
}

void LobbyClient::HandleGameID(server* s, std::span<const uint8_t> frame) {
  game_id_message m;
  if (!Decode(frame, m)) return;
  LogPrintf(0, "LobbyClient received game id %s for play id 0x%02x with SpyID %d, switching to IN_GAME\n",
            IdText(m.GameID).c_str(), unsigned(m.PlayID), int(m.SpyClientID));
  ASSERT_MESSAGE(GameIDs.find(m.PlayID) == GameIDs.end(), "GameIDs.find(PacketPlayID) == GameIDs.end()");
  // Stored under the play id, which HandleGameOver looks up later. The second value is 1 when this
  // client is the game's spy and 0 otherwise.
  GameIDs[m.PlayID] = {m.GameID, uint8_t(m.SpyClientID == s->ClientID)};
  State = IN_GAME;
}

void LobbyClient::HandleGameOver(lobby_state state, std::span<const uint8_t> frame) {
  game_over_message m;
  if (!Decode(frame, m)) return;
  // A game over may arrive after the game was left here; the state is then already right and is
  // not touched.
  if (state != IN_GAME) {
    LogPrintf(0, "LobbyClient received game over for %s/0x%02x in %s, its game left already\n",
              IdText(m.GameID).c_str(), unsigned(m.PlayID), LobbyStateText(state));
    return;
  }
  // In a game, an unknown play id means that client and lobby disagree about what is being played,
  // so the client goes back to choosing a lobby.
  if (GameIDs.find(m.PlayID) == GameIDs.end()) {
    LogPrintf(0, "LobbyClient received game over, could not find gameid %s/0x%02x, bailing\n",
              IdText(m.GameID).c_str(), unsigned(m.PlayID));
    SetStateChoosing();
    return;
  }
  State = IN_MATCH;
  LogPrintf(0, "LobbyClient received game over for %s/0x%02x, switching to IN_MATCH\n", IdText(m.GameID).c_str(),
            unsigned(m.PlayID));
}

// --- peer authentication ---

bool LobbyClient::SealVersion(krb5_auth_context ac, byte_string& out) {
  async_krb5_wrapper* k = krb5();
  if (!k || !ac) return false;
  auto packed = PackClientVersion(Version);
  krb5_data in{KV5M_DATA, 8, reinterpret_cast<char*>(packed.data())}, sealed{};
  if (krb5_error_code err = krb5_mk_priv(k->context(), ac, &in, &sealed, nullptr)) {
    LogPrintf(0, "LobbyClient couldn't seal the version: %d\n", int(err));
    return false;
  }
  out.assign(sealed.data, sealed.data + sealed.length);
  krb5_free_data_contents(k->context(), &sealed);
  ASSERT_MESSAGE(out.size() < VER_PRIV_LIMIT, "VER_PRIV_LIMIT");
  // The same strict limit that EncodePeerAuth applies, tested here as well as asserted.
  return out.size() < VER_PRIV_LIMIT;
}

// Opening the version also shows that the sender holds the key agreed in the AP exchange. The
// return is false for a missing context, a failed open or a content of the wrong size.
bool LobbyClient::OpenVersion(krb5_auth_context ac, const byte_string& sealed_in, std::array<uint16_t, 4>& version) {
  async_krb5_wrapper* k = krb5();
  if (!k || !ac) return false;
  byte_string copy = sealed_in;
  krb5_data sealed = AsData(copy), out{};
  if (krb5_error_code err = krb5_rd_priv(k->context(), ac, &sealed, &out, nullptr)) {
    LogPrintf(0, "LobbyClient couldn't open %s's version: %d\n", PeerClientName.c_str(), int(err));
    return false;
  }
  const bool ok = UnpackClientVersion(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data), out.length),
                                      version);
  krb5_free_data_contents(k->context(), &out);
  if (!ok) LogPrintf(0, "LobbyClient %s sent a version of the wrong size\n", PeerClientName.c_str());
  return ok;
}

// The format must contain exactly one %s, for the peer's name. A longer line is cut to the buffer.
// SetUpEndTold records that the player has been given a reason; Invite and HandleInvitation reset
// it for a new set-up.
void LobbyClient::SayWhySetUpEnds(const char* format) {
  char text[512];
  snprintf(text, sizeof text, format, PeerClientName.c_str());
  AddLobbyMessage(1, text, 0xFFFFFFFFu, 0, 0, nullptr, 0);
  SetUpEndTold = true;
}

// The common way out when this side ends a set-up. The reason is written first, while
// PeerClientName still belongs to it. Callers return straight after, because the set-up they were
// working on is over.
void LobbyClient::GiveUp() {
  SayWhySetUpEnds("Problem connecting to %s.");
  ReturnToLobby(true);
}

void LobbyClient::TickMatchConnection(uint32_t now) {
  if (State != CONNECTING_MATCH) return;
  // Zero is kept for "not started", so a clock reading of 0 is stored as 1.
  if (!ConnectingSince) ConnectingSince = now ? now : 1;
  if (p2psocket && p2psocket->IsClosed()) {
    LogPrintf(0, "LobbyClient p2p connection to %s closed while connecting (%s), giving up\n",
              PeerClientName.c_str(), p2psocket->GetCloseReasonText());
    GiveUp();
    return;
  }
  // The socket's own rule for a link that has been up, from the set-up's start: a channel that
  // never comes up never times out there. Once up, the authentication has as long again.
  if (!ConnectingLinkUp && p2psocket && p2psocket->IsWritable() && p2psocket->IsReadable()) {
    // Done once per set-up, so a link that drops and returns does not gain more time. With a
    // timeout of 10000 ms and a start at 0, a link up at 6000 moves the deadline from 10000 to
    // 16000.
    ConnectingLinkUp = true;
    ConnectingSince = now ? now : 1;
  }
  // The default applies both without a socket and when the socket's own timeout is 0.
  const uint32_t timeout = p2psocket && p2psocket->GetTimeout() ? p2psocket->GetTimeout() : P2P_DEFAULT_TIMEOUT_MS;
  // TimeDiff gives a signed difference, which stays right when the millisecond clock wraps.
  // Reaching the timeout exactly already counts as too late.
  if (talk_base::TimeDiff(now, ConnectingSince) < int32_t(timeout)) return;
  LogPrintf(0, "LobbyClient match with %s not %s within %u ms, giving up\n", PeerClientName.c_str(),
            ConnectingLinkUp ? "confirmed" : "connected", timeout);
  GiveUp();
}

// Both callers set AUTHN before calling this, and HandleInMatch refuses a confirmation without it.
// If the lobby or the set-up has gone in the meantime, the set-up is given up.
void LobbyClient::ReportMatch() {
  server* s = ActiveServer();
  if (State != CONNECTING_MATCH || !s) {
    LogPrintf(0, "LobbyClient server problem while authenticating client\n");
    GiveUp();
    return;
  }
  SendMessage(s, in_match_message{PeerClientID, MatchID});
}

// False means either that nothing has arrived yet or that the set-up was given up. Callers just
// return in both cases: the first is tried again on a later tick, the second has been dealt with
// here. The socket must exist, which TickPeer has checked.
bool LobbyClient::ReadPeerMessage(std::vector<uint8_t>& out) {
  if (!p2psocket->HasPacket()) return false;
  const uint32_t size = p2psocket->GetPacketSize();
  if (size > PEER_AUTH_MESSAGE_LIMIT) {
    // Taken off the queue (only the start is copied) and the set-up ends.
    uint8_t scrap[16];
    p2psocket->ReadPacket(scrap, sizeof scrap);
    LogPrintf(0, "LobbyClient %u byte authentication message from %s, too long\n", size, PeerClientName.c_str());
    GiveUp();
    return false;
  }
  out.resize(size);
  if (!p2psocket->ReadPacket(out.data(), size)) return false;
  return true;
}

void LobbyClient::TickPeer(bool* connection_changed) {
  if (!p2psocket) return;
  if (p2psocket->TakeConnectionChanged()) {
    *connection_changed = true;
    LogPrintf(0, "LobbyClient p2p connection changed: %s%s%s\n", p2psocket->GetConnectionText(),
              p2psocket->IsRelayed() ? " Relay " : " ", p2psocket->IsClosed() ? p2psocket->GetCloseReasonText() : "");
  }
  // Authentication waits for a link that works both ways and has room to send, so a step that
  // reads a message can also send its reply.
  if (!(p2psocket->IsWritable() && p2psocket->IsReadable() && p2psocket->CanSend())) return;
  // One step is taken per call. The initiator goes from CLIENT_SEND_AP_REQ to CLIENT_WAIT_AP_REP
  // to AUTHN; the accepting side goes from SERVER_WAIT_AP_REQ straight to AUTHN.
  switch (p2pauthn_state) {
    case WAITING_AUTHN:
    case AUTHN:
      break;
    case CLIENT_SEND_AP_REQ:
      PeerSendApReq();
      break;
    case CLIENT_WAIT_AP_REP:
      PeerReadApRep();
      break;
    case SERVER_WAIT_AP_REQ:
      PeerReadApReq();
      break;
    default:
      ASSERT_FAILED("unknown authn state!");
      break;
  }
}

void LobbyClient::PeerSendApReq() {
  ASSERT(p2pauth_con && !PeerClientName.empty());
  async_krb5_wrapper* k = krb5();
  if (!k || !p2pauth_con || PeerClientName.empty()) return;
  krb5_creds* creds = nullptr;
  const krb5_error_code err = k->GetCredsToServiceOrUser(PeerClientName.c_str(), &creds, nullptr, false);
  // The ticket is still on its way: the state is unchanged, so the next tick asks again.
  if (err == KRB5_WRAPPER_EINPROGRESS) return;
  if (err || !creds) {
    LogPrintf(0, "LobbyClient couldn't get creds to %s: %d\n", PeerClientName.c_str(), int(err));
    GiveUp();
    return;
  }
  krb5_data apreq{};
  // Mutual authentication obliges the other side to answer with an AP-REP, which PeerReadApRep
  // checks. This call also gives the context its key, so it must come before SealVersion.
  if (krb5_error_code e = krb5_mk_req_extended(k->context(), &p2pauth_con, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY,
                                               nullptr, creds, &apreq)) {
    LogPrintf(0, "LobbyClient couldn't mk_req: %d\n", int(e));
    GiveUp();
    return;
  }
  byte_string ap(apreq.data, apreq.data + apreq.length), sealed;
  krb5_free_data_contents(k->context(), &apreq);
  std::vector<uint8_t> message;
  if (!SealVersion(p2pauth_con, sealed) || !EncodePeerAuth(ap, sealed, message)) {
    GiveUp();
    return;
  }
  p2psocket->Send(message.data(), uint32_t(message.size()), true, true);
  // Set only after the request has been sent; the failures above end the set-up and do not get
  // here.
  p2pauthn_state = CLIENT_WAIT_AP_REP;
}

void LobbyClient::PeerReadApRep() {
  std::vector<uint8_t> message;
  if (!ReadPeerMessage(message)) return;
  async_krb5_wrapper* k = krb5();
  byte_string ap, sealed;
  if (!k || !p2pauth_con || !DecodePeerAuth(message, ap, sealed)) {
    LogPrintf(0, "LobbyClient bad authentication reply from %s\n", PeerClientName.c_str());
    GiveUp();
    return;
  }
  krb5_data aprep = AsData(ap);
  krb5_ap_rep_enc_part* rep = nullptr;
  // The reply is checked before the sealed version is opened, because it proves who is answering
  // and completes the context that the opening uses. Its contents are not needed further and are
  // freed at once.
  if (krb5_error_code err = krb5_rd_rep(k->context(), p2pauth_con, &aprep, &rep)) {
    LogPrintf(0, "LobbyClient couldn't rd_rep: %d\n", int(err));
    GiveUp();
    return;
  }
  krb5_free_ap_rep_enc_part(k->context(), rep);
  std::array<uint16_t, 4> v{};
  if (!OpenVersion(p2pauth_con, sealed, v)) {
    GiveUp();
    return;
  }
  LogPrintf(0, "LobbyClient %s reports v%u.%u.%u.%u\n", PeerClientName.c_str(), v[0], v[1], v[2], v[3]);
  // This side asks for an exactly equal version. The player gets a message of his own for this
  // case, so GiveUp, which would show the general one, is not used.
  if (v != Version) {
    SayWhySetUpEnds("Client version mismatch, can't connect to %s.");
    ReturnToLobby(true);
    return;
  }
  // Set before the report, because the lobby's confirmation counts only in this state.
  p2pauthn_state = AUTHN;
  ReportMatch();
}

void LobbyClient::PeerReadApReq() {
  std::vector<uint8_t> message;
  if (!ReadPeerMessage(message)) return;
  async_krb5_wrapper* k = krb5();
  byte_string ap, sealed;
  if (!k || !p2pauth_con || !DecodePeerAuth(message, ap, sealed)) {
    LogPrintf(0, "LobbyClient bad authentication request from %s\n", PeerClientName.c_str());
    GiveUp();
    return;
  }
  krb5_context ctx = k->context();
  krb5_data apreq = AsData(ap);
  krb5_ticket* ticket = nullptr;
  // Checks the request with the key the context was given when the invitation was made, and
  // returns the ticket that names the sender. A request made for anyone else's ticket fails here.
  if (krb5_error_code err = krb5_rd_req(ctx, &p2pauth_con, &apreq, nullptr, nullptr, nullptr, &ticket)) {
    LogPrintf(0, "LobbyClient couldn't rd_req: %d\n", int(err));
    GiveUp();
    return;
  }
  // The ticket's client must be the player the lobby named, in our realm.
  const krb5_principal who = ticket && ticket->enc_part2 ? ticket->enc_part2->client : nullptr;
  char* name = nullptr;
  // The readable name is for the log line alone; the decision is made on the principal.
  if (who) krb5_unparse_name(ctx, who, &name);
  const bool matches = who && k->PrincipalIs(who, PeerClientName.c_str());
  if (!matches)
    LogPrintf(0, "LobbyClient couldn't match other client name %s to %s\n", PeerClientName.c_str(),
              name ? name : "<none>");
  if (name) krb5_free_unparsed_name(ctx, name);
  // The ticket is freed only after the comparison, since the principal points into it, and before
  // the result is acted on, so that both outcomes release it.
  if (ticket) krb5_free_ticket(ctx, ticket);
  if (!matches) {
    GiveUp();
    return;
  }
  std::array<uint16_t, 4> v{};
  if (!OpenVersion(p2pauth_con, sealed, v)) {
    GiveUp();
    return;
  }
  LogPrintf(0, "LobbyClient %s reports v%u.%u.%u.%u\n", PeerClientName.c_str(), v[0], v[1], v[2], v[3]);
  const int cmp = CompareVersions(Version[0], Version[1], Version[2], Version[3], v[0], v[1], v[2], v[3]);
  if (!(cmp == 0 || (cmp > 0 && AcceptOlderPeers))) {
    SayWhySetUpEnds("Client version mismatch, can't connect to %s.");
    ReturnToLobby(true);
    return;
  }
  krb5_data aprep{};
  // The reply is made only after the name and version checks, so a peer who fails either gets no
  // AP-REP and cannot finish his side.
  if (krb5_error_code err = krb5_mk_rep(ctx, p2pauth_con, &aprep)) {
    LogPrintf(0, "LobbyClient couldn't mk_rep: %d\n", int(err));
    GiveUp();
    return;
  }
  byte_string rep(aprep.data, aprep.data + aprep.length), own;
  krb5_free_data_contents(ctx, &aprep);
  std::vector<uint8_t> out;
  if (!SealVersion(p2pauth_con, own) || !EncodePeerAuth(rep, own, out)) {
    GiveUp();
    return;
  }
  p2psocket->Send(out.data(), uint32_t(out.size()), true, true);
  // This side is done once its reply is sent and does not wait for a further message from the
  // peer. The lobby's confirmation completes the match.
  p2pauthn_state = AUTHN;
  ReportMatch();
}

}  // namespace lobby
