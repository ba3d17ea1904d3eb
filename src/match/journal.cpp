/*
 * Turns the current round into a property tree, then into compressed text that goes to a file and,
 * outside practice, to the lobby. SaveJournal gathers everything that depends on live game state
 * into a journal_job on the calling thread, then starts a thread that executes Run on it.
 * PumpJournalWriter or FinishJournalWriter later joins that thread through Complete, and Finish
 * reports the results and makes the lobby call. Writer has room for one job, so a new save
 * completes the previous one before it builds anything.
 */
#include "match/journal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "base/assert.h"
#include "base/compressed_buffer.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/utils.h"
#include "base/uuidutils.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "match/round_timeline.h"
#include "match/match_play.h"
#include "object/object_manager.h"
#include "platform/durable_file.h"
#include "property/property.h"
#include "property/property_text.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/startup.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/world_services.h"

journal_services JournalServices;

namespace {

bool Practice() { return JournalServices.PracticeMode && JournalServices.PracticeMode(); }

// Clears the buffer before asking the source, so an absent source yields sixteen zero bytes
// instead of whatever the caller's memory held.
void GetID(void (*source)(uint8_t*), uint8_t out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = 0;
  if (source) source(out);
}

std::string IDText(void (*source)(uint8_t*)) {
  uuid id;
  GetID(source, id.Bytes);
  // Sixteen bytes are 128 bits, which take 22 base64 characters of 6 bits each; the last place is
  // for the terminating zero.
  char text[23];
  UUIDToString(id, text);
  return text;
}

property* Add(property* group, property_type type, const char* name, bool array = false) {
  property* p = CreateProperty(type, name, group, array, nullptr);
  ASSERT_MESSAGE(p, "%s", name);
  return p;
}
void AddInt(property* g, const char* name, int32_t v) { SetPropertyInt(Add(g, IntegerProp, name), v); }
void AddFloat(property* g, const char* name, float v) { SetPropertyFloat(Add(g, FloatProp, name), v); }
void AddString(property* g, const char* name, const char* v) { SetPropertyString(Add(g, StringProp, name), v); }
void AddVector(property* g, const char* name, const vector_3& v) { SetPropertyVector3(Add(g, Vector3Prop, name), v); }

void AddCPUIDs(property* journal) {
  property* group = Add(journal, SubGroupProp, "CPUIDs");
  ASSERT_MESSAGE(group, "CPUIDs");
  if (!group) return;
#if defined(__x86_64__) || defined(__i386__)
  // The basic and the extended leaves are separate ranges, each with its own highest leaf.
  for (unsigned base : {0u, 0x80000000u}) {
    const unsigned highest = __get_cpuid_max(base, nullptr);
    // An unsupported range reports 0, which is below 0x80000000, so the extended range is skipped.
    if (highest < base) continue;
    // The cap of 256 leaves per range bounds the journal whatever maximum the processor reports.
    for (unsigned leaf = base; leaf <= highest && leaf - base < 256; ++leaf) {
      unsigned a = 0, b = 0, c = 0, d = 0;
      // Only subleaf 0 is read; leaves that have several subleaves are recorded by their first
      // one.
      __cpuid_count(leaf, 0, a, b, c, d);
      char text[64];
      snprintf(text, sizeof text, "0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", leaf, a, b, c, d);
      AddString(group, "CPUID", text);
    }
  }
#endif
}

void AddEvent(property* events, const round_event& e) {
  property* g = Add(events, SubGroupProp, "event", true);
  if (!g) return;
  AddFloat(g, "MatchTimestamp", e.MatchTimestamp);
  // The first character sits in the lowest byte: 0x434241 becomes "ABC".
  const char code[4] = {char(e.Event3CC & 0xFF), char(e.Event3CC >> 8 & 0xFF), char(e.Event3CC >> 16 & 0xFF), 0};
  AddString(g, "Event3CC", code);
  // Laser events carry camera fields in place of objects, so they return before the object fields
  // are added.
  if (e.Flags & round_event::IS_LASER_EVENT) {
    AddInt(g, "CameraMode", int32_t(e.CameraMode));
    AddInt(g, "ModeIndex", int32_t(e.ModeIndex));
    AddFloat(g, "TDistance", e.TDistance);
    AddFloat(g, "TPitch", e.TPitch);
    AddFloat(g, "TYaw", e.TYaw);
    return;
  }
  AddInt(g, "ObjectID", int32_t(e.ObjectID));
  AddInt(g, "SecondaryObjectID", int32_t(e.SecondaryObjectID));
  // Positions are written only when their flag is set, so a reader can tell a missing position
  // from one at the origin.
  if (e.Flags & round_event::SPY_POSITION) AddVector(g, "SpyPosition", e.SpyPosition);
  if (e.Flags & round_event::OBJECT_POSITION) AddVector(g, "ObjectPosition", e.ObjectPosition);
  if (e.Flags & round_event::SECONDARY_POSITION) AddVector(g, "SecondaryObjectPosition", e.SecondaryObjectPosition);
  if (e.Situation) AddInt(g, "Situation", int32_t(situations::GetSituationIndex(e.Situation)));
  // A Value above MAX_VALUE gets no property at all; its absence is not the same as a stored 0.
  if (e.Value <= round_event::MAX_VALUE) AddInt(g, "Value", int32_t(e.Value));
}

void (*GameIDSource())(uint8_t*) {
  if (JournalServices.CurrentGameID) return JournalServices.CurrentGameID;
  // A lambda without captures converts to a plain function pointer, so the global id can stand in
  // for the callback.
  return [](uint8_t* out) { memcpy(out, CurrentGameID, 16); };
}

const game_type_entry* ActiveGameTypeEntry() {
  if (!Level) return nullptr;
  // The cast turns a negative index such as -1 into 4294967295, so the single comparison below
  // rejects both negative and too large indices.
  const uint32_t index = uint32_t(Level->ActiveGameTypeIndex);
  return index < Level->GameTypes.size() ? &Level->GameTypes[index] : nullptr;
}

std::string LocalTime(const std::tm& t, const char* format) {
  char text[64];
  const size_t n = std::strftime(text, sizeof text, format, &t);
  // strftime returns 0 and leaves the buffer unspecified when the text does not fit; building from
  // n gives an empty string then.
  return std::string(text, n);
}

}  // namespace

// Codes 5 to 8 fold onto 1 to 4, so 3 and 7 both give 3. The fallback for a bad code equals the
// answer for 2 and 6, so the result alone does not reveal it.
uint32_t JournalResult(uint32_t r) {
  switch (r) {
    case 1: case 5: return 2;
    case 2: case 6: return 1;
    case 3: case 7: return 3;
    case 4: case 8: return 0;
    default:
      ASSERT_FAILED("bad game result: %d", int(r));
      return 1;
  }
}

// The type takes the top 4 bits and the parameters share the lower 28. KNOWN uses all 28 for p1
// and ignores p2; PICK and ANY give 14 bits to each, so p1 = 3 and p2 = 5 yield low bits 3 + 5 *
// 16384 = 81923. The masks keep an oversized value out of its neighbour's bits even where an
// ASSERT lets execution continue.
uint32_t PackJournalGameType(uint32_t game_type, uint32_t p1, uint32_t p2) {
  ASSERT(game_type < (1u << GAME_TYPE_PACKED_BITS));
  uint32_t packed = (game_type & ((1u << GAME_TYPE_PACKED_BITS) - 1)) << GAME_TYPE_PACKED_SHIFT;
  constexpr uint32_t HALF = GAME_TYPE_PACKED_SHIFT / 2;
  switch (game_type) {
    case game_types::KNOWN:
      ASSERT(p1 < (1u << GAME_TYPE_PACKED_SHIFT));
      packed |= p1 & ((1u << GAME_TYPE_PACKED_SHIFT) - 1);
      break;
    case game_types::PICK:
    case game_types::ANY:
      ASSERT(p1 < (1u << HALF));
      ASSERT(p2 < (1u << HALF));
      packed |= (p1 & ((1u << HALF) - 1)) | (p2 & ((1u << HALF) - 1)) << HALF;
      break;
    default:
      ASSERT_FAILED("bad game type: %d", int(game_type));
  }
  return packed;
}

journal_summary MakeJournalSummary() {
  journal_summary s{};
  s.Result = JournalResult(JournalServices.LastGameResult ? JournalServices.LastGameResult() : LastGameResult);
  const game_type_entry* active = ActiveGameTypeEntry();
  s.PackedGameType = PackJournalGameType(GameType, active ? active->Parameter1 : 0, active ? active->Parameter2 : 0);
  s.LevelHash = HashStringNoCase(Level ? Level->Name() : "<unknown>");
  ASSERT(situations::NumMissions < 32);
  // Mission i owns bit i in all three masks. The bound of 32 keeps the shift within the width of
  // the mask.
  for (uint32_t i = 0; i < situations::NumMissions && i < 32; ++i) {
    const situations::situation* m = situations::Missions[i];
    ASSERT(m);
    // A null mission leaves its bits clear without moving the bits of the missions after it.
    if (!m) continue;
    if (m->selected) s.SelectedMissions |= 1u << i;
    if (m->enabled) s.EnabledMissions |= 1u << i;
    if (m->achieved) s.AchievedMissions |= 1u << i;
  }
  return s;
}

property* BuildJournal(const char* timestamp) {
  property* journal = CreateProperty(SubGroupProp, "velquist_journal", nullptr, false, nullptr);
  ASSERT(journal);
  if (!journal) return nullptr;
  AddInt(journal, "JournalVersion", JOURNAL_VERSION);
  AddInt(journal, "MajorVersion", 0);
  AddInt(journal, "MinorVersion", 1);
  AddInt(journal, "RevnoVersion", 2805);
  AddInt(journal, "DirtyVersion", 0);
  AddString(journal, "timestamp", timestamp);
  const bool practice = Practice();
  // Practice has no opponent entries: the names and win counts are left out entirely, not written
  // as blanks.
  if (!practice) {
    char us[256] = "", them[256] = "";
    const bool named = network::GetConnectionNames(us, sizeof us, them, sizeof them, nullptr, nullptr, nullptr,
                                                   nullptr);
    verify(named);
    uint32_t wins[4] = {0, 0, 0, 0};
    if (JournalServices.PairingWins) JournalServices.PairingWins(wins);
    AddString(journal, "us", us);
    AddInt(journal, "us_spy_wins", int32_t(wins[0]));
    AddInt(journal, "us_sniper_wins", int32_t(wins[1]));
    AddString(journal, "them", them);
    AddInt(journal, "them_spy_wins", int32_t(wins[2]));
    AddInt(journal, "them_sniper_wins", int32_t(wins[3]));
  }
  // The host and login names stay out: the journal leaves this machine.
  AddCPUIDs(journal);
  for (const char* name : {"GL_VENDOR", "GL_VERSION", "GL_RENDERER"}) {
    const char* value = JournalServices.GLString ? JournalServices.GLString(name) : nullptr;
    // An unknown string is stored as empty, so the three keys are present on every machine.
    AddString(journal, name, value ? value : "");
  }
  AddInt(journal, "WindowWidth", WindowWidth);
  AddInt(journal, "WindowHeight", WindowHeight);
  AddInt(journal, "ActiveInputDevice", int32_t(ActiveInputDevice));
  AddFloat(journal, "RunTime", float(GetTimeSeconds()));
  AddInt(journal, "PlayID", network::CurrentPlayID);
  AddString(journal, "GameID", IDText(GameIDSource()).c_str());
  AddString(journal, "SessionID", IDText(JournalServices.SessionID).c_str());
  AddString(journal, "MatchID", IDText(JournalServices.MatchID).c_str());
  ASSERT(Level);
  if (Level) {
    AddString(journal, "Level", Level->Name());
    AddInt(journal, "ActiveGameTypeIndex", Level->ActiveGameTypeIndex);
    if (const game_type_entry* active = ActiveGameTypeEntry()) {
      SetPropertyInt(FindOrCreateSubPropertyByName(journal, IntegerProp, "ActiveGameType|Type"),
                     int32_t(active->Type));
      SetPropertyInt(FindOrCreateSubPropertyByName(journal, IntegerProp, "ActiveGameType|Parameter1"),
                     int32_t(active->Parameter1));
      SetPropertyInt(FindOrCreateSubPropertyByName(journal, IntegerProp, "ActiveGameType|Parameter2"),
                     int32_t(active->Parameter2));
    }
  }
  AddInt(journal, "GameMode", int32_t(GameMode));
  AddInt(journal, "GameType", int32_t(GameType));
  AddInt(journal, "Practice", practice ? 1 : 0);
  AddInt(journal, "SpyID", int32_t(RoundEventServices.SpyID ? RoundEventServices.SpyID() : 0));
  AddFloat(journal, "OriginalMatchDuration", OriginalMatchDuration);

  if (property* objects = Add(journal, SubGroupProp, "objects")) {
    std::vector<object_system::object*> all;
    object_system::GetAllObjects(all, object_system::NotDestroyed());
    for (object_system::object* o : all) {
      property* g = Add(objects, SubGroupProp, "object", true);
      if (!g) continue;
      AddInt(g, "ID", int32_t(o->ID));
      AddInt(g, "Type", int32_t(o->Type));
      int32_t filehash = 0;
      // The property is added only for objects that have a filehash; the initial 0 is never
      // written as if it were one.
      if (TryGetSubPropertyInt(o->Properties, "filehash", filehash)) AddInt(g, "filehash", filehash);
    }
  }
  if (property* list = Add(journal, SubGroupProp, "situations")) {
    for (uint32_t i = 0; i < situations::NumAllSituations; ++i) {
      situations::situation* s = situations::AllSituations[i];
      ASSERT(situations::AllSituations[i]);
      // A null entry still adds an empty name, so a position in this list stays equal to the index
      // in AllSituations. The missions below skip null entries instead.
      SetPropertyString(Add(list, StringProp, "situation", true), s ? s->GetContentName() : "");
    }
  }
  if (property* list = Add(journal, SubGroupProp, "missions")) {
    for (uint32_t i = 0; i < situations::NumMissions; ++i) {
      situations::situation* m = situations::Missions[i];
      ASSERT(situations::Missions[i]);
      if (!m) continue;
      property* g = Add(list, SubGroupProp, "mission", true);
      if (!g) continue;
      AddString(g, "ContentName", m->GetContentName());
      AddInt(g, "available", m->available);
      AddInt(g, "selected", m->selected);
      AddInt(g, "enabled", m->enabled);
      AddInt(g, "achieved", m->achieved);
      m->WriteJournal(g);
    }
  }
  if (property* events = Add(journal, SubGroupProp, "events"))
    for (const round_event& e : RoundTimeline) AddEvent(events, e);
  return journal;
}

std::string JournalFileName(const std::string& data_directory, const char* day, const char* timestamp,
                            const property* journal) {
  if (data_directory.empty()) return "";
  auto text = [&](const char* key) { return std::string(GetSubPropertyString(journal, key, "")); };
  // The longest name fits: 16 characters of prefix, 17 of timestamp, three ids of 22 with their
  // hyphens, and the mode with its suffix come to about 123.
  char name[160];
  // The temporary strings behind c_str() live until the end of this whole statement, so they
  // outlast the call.
  snprintf(name, sizeof name, "VelquistJournal-%s-%s-%s-%s-m%d.journal", timestamp, text("GameID").c_str(),
           text("SessionID").c_str(), text("MatchID").c_str(), GetSubPropertyInt(journal, "GameMode", 0));
  // Every part is a timestamp, a base64url id or a number; anything else would be a path.
  for (const char* c = name; *c; ++c)
    if (!(isalnum(uint8_t(*c)) || *c == '-' || *c == '_' || *c == '.')) return "";
  return data_directory + "/journals/" + day + "/" + name;
}

namespace {

// One journal on its way out: built on the main thread, compressed and written by the writer
// thread, handed to the lobby back on the main thread.
struct journal_job {
  // An empty filename means there is nowhere to save; the text is still compressed, for the lobby.
  std::string text, filename;
  // The data directory whose leftovers the writer sweeps first ("" when already swept).
  std::string sweep;
  int swept = 0;
  bool practice = false;
  journal_summary summary{};
  uint8_t game_id[16] = {};
  std::vector<uint8_t> packed;
  // Run records here how far it got, and Finish turns these flags into asserts and log lines after
  // the join.
  bool compressed = false, existed = false, opened = false, written = false;
};

// Owns the thread and the job it works on. The thread holds only a raw pointer to the job, so the
// job must stay in place until the thread has been joined.
struct journal_writer {
  std::thread thread;
  std::unique_ptr<journal_job> job;
  // Set by the thread as its last act and polled by PumpJournalWriter; atomic because two threads
  // use it.
  std::atomic<bool> done{false};
  // Whether the last journal finished reached its file, whoever finished it.
  bool last_written = false;
  std::string swept_directory;
  // Destroying a joinable std::thread terminates the program. Joining lets the file be completed
  // at exit, but Finish does not run, so the lobby gets nothing this way.
  ~journal_writer() {
    if (thread.joinable()) thread.join();
  }
} Writer;

// The writer thread's part: nothing here touches the game's state, logs or asserts.
void Run(journal_job& j) {
  // The sweep precedes the creation of this job's own temporary, so it cannot remove that one.
  if (!j.sweep.empty()) j.swept = RemoveStaleJournalTemporaries(j.sweep);
  j.compressed = CompressBuffer(j.packed, j.text.data(), uint32_t(j.text.size()), 0);
  if (!j.compressed || j.filename.empty()) return;
  namespace fs = std::filesystem;
  const fs::path path(j.filename);
  std::error_code ec;
  // The error_code overloads report failure without throwing; an exception leaving a thread's
  // function would end the program.
  fs::create_directories(path.parent_path(), ec);
  // Must be asked before the replacement below, after which the path exists in any case.
  j.existed = fs::exists(path, ec);
  std::string temporary;
  FILE* out = platform::CreateTemporaryBeside(j.filename.c_str(), &temporary);
  j.opened = out != nullptr;
  bool written = out && fwrite(j.packed.data(), 1, j.packed.size(), out) == j.packed.size();
  // The flush stands left of && so that it runs even after a short write, while the earlier
  // failure still counts.
  if (out) written = platform::FlushFileToDisk(out) && written;
  if (out && fclose(out) != 0) written = false;
  // The final name is touched only once every byte has been written, flushed and closed without
  // error, so a failed save leaves an older file of that name as it was.
  if (written) written = platform::ReplaceFileDurably(temporary.c_str(), j.filename.c_str());
  if (!written && out) fs::remove(temporary, ec);
  j.written = written;
}

bool Finish(const journal_job& j);

bool Complete() {
  // The join comes before the job is read: it ends the thread's use of the job and makes its
  // writes visible here.
  if (Writer.thread.joinable()) Writer.thread.join();
  // Moving the job out leaves Writer idle before Finish calls the lobby.
  std::unique_ptr<journal_job> j = std::move(Writer.job);
  Writer.done = false;
  if (!j) return false;
  Writer.last_written = Finish(*j);
  return Writer.last_written;
}

// Hands a written journal to the lobby (outside practice) and reports how the file went.
bool Finish(const journal_job& j) {
  if (j.swept)
    LogPrintf(0, "Removed %d unfinished journal save%s\n", j.swept, j.swept == 1 ? "" : "s");
  ASSERT_MESSAGE(j.compressed, " verify( CompressBuffer(buf,&journal_str[0],journal_str.size()) )");
  if (!j.compressed) return false;
  // The lobby copy does not depend on the file: it is sent even when saving failed or there is no
  // data directory.
  if (!j.practice) {
    // The limit itself is already too long: 16410 bytes are sent, 16411 are not. The saved file is
    // unaffected.
    if (j.packed.size() >= MAX_LOBBY_JOURNAL_BYTES)
      LogPrintf(0, "Journal of %u bytes is too long for the lobby\n", uint32_t(j.packed.size()));
    else if (JournalServices.SendJournalToLobby)
      JournalServices.SendJournalToLobby(j.game_id, j.packed.data(), uint32_t(j.packed.size()), j.summary);
  }
  if (j.filename.empty()) {
    LogPrintf(0, "No data directory: journal not saved\n");
    return false;
  }
  ASSERT(!j.existed);  // an existing journal of that name is replaced
  if (!j.written) {
    // Fires when not even the temporary could be created; otherwise a later step failed and only
    // the log line tells.
    ASSERT(j.opened);
    LogPrintf(0, "Failed to write journal: \"%s\"\n", j.filename.c_str());
  }
  return j.written;
}

}  // namespace

std::string SaveJournal() {
  // Assigning to Writer.thread while it is joinable would terminate the program, so any earlier
  // thread must be joined by now.
  FinishJournalWriter();
  const std::time_t now = JournalServices.Now ? std::time_t(JournalServices.Now()) : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Timestamp and day come from the same instant, so file name and folder agree even around
  // midnight.
  const std::string timestamp = LocalTime(local, "%Y%m%d-%H-%M-%S");
  const std::string day = LocalTime(local, "%Y%m%d");

  property* journal = BuildJournal(timestamp.c_str());
  if (!journal) return "";
  auto j = std::make_unique<journal_job>();
  j->text = WritePropertiesToString(journal);
  j->filename = JournalFileName(AppDataDirectory, day.c_str(), timestamp.c_str(), journal);
  // Both the text and the file name are read from the tree, so it is destroyed only after them.
  DestroyProperty(journal);
  j->practice = Practice();
  if (!j->practice) {
    // Summary and id are taken now because the game may have moved to another round by the time
    // Finish sends them.
    j->summary = MakeJournalSummary();
    GetID(GameIDSource(), j->game_id);
  }
  // Each change of data directory is swept once, by the first job that can save there.
  if (!j->filename.empty() && Writer.swept_directory != AppDataDirectory) {
    j->sweep = AppDataDirectory;
    Writer.swept_directory = AppDataDirectory;
  }
  const std::string filename = j->filename;
  Writer.last_written = false;
  Writer.job = std::move(j);
  // Must be cleared before the thread starts; clearing it afterwards could erase the signal of a
  // thread that finished quickly.
  Writer.done = false;
  journal_job* job = Writer.job.get();
  Writer.thread = std::thread([job] {
    Run(*job);
    Writer.done = true;
  });
  return filename;
}

bool PumpJournalWriter() {
  if (!Writer.job) return true;
  // Returns without waiting while the thread works, so the join in Complete has only the thread's
  // exit left to wait for.
  if (!Writer.done) return false;
  Complete();
  return true;
}

bool FinishJournalWriter() {
  if (Writer.job) Complete();
  return Writer.last_written;
}

property* LoadJournal(const std::string& path) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(in);
  std::vector<uint8_t> text;
  if (!UncompressBuffer(text, bytes.data(), uint32_t(bytes.size()))) return nullptr;
  property_parse_error error;
  // The text goes with its explicit length, as nothing here adds a terminating zero. A parse
  // failure's details in error are dropped.
  return ParseProperties(reinterpret_cast<const char*>(text.data()), &error, int64_t(text.size()));
}
