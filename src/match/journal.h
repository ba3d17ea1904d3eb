// The match journal: one per round, a property tree ("velquist_journal") describing the program,
// the match, its objects and situations and every event of the merged timeline, written as
// property text and LZMA-compressed. It is saved under "<data>/journals/<yyyymmdd>/" and, outside
// practice, handed to the lobby with a 24-byte summary of the outcome.
//
// The journal names no person and no machine: the host name and the login name are left out (the
// players appear only by their lobby names). It is written only inside the data directory: with
// no data directory nothing is saved, and the file name is made of the timestamp, base64url ids
// and the game mode alone. A file of the same name is replaced whole, never torn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct property;

constexpr int32_t JOURNAL_VERSION = 6;
// The lobby takes journals below this size.
constexpr uint32_t MAX_LOBBY_JOURNAL_BYTES = 16411;

struct journal_summary {
  uint32_t Result;
  uint32_t PackedGameType;
  uint32_t LevelHash;
  uint32_t SelectedMissions;
  uint32_t EnabledMissions;
  uint32_t AchievedMissions;
};
static_assert(sizeof(journal_summary) == 24);

constexpr uint32_t GAME_TYPE_PACKED_SHIFT = 28, GAME_TYPE_PACKED_BITS = 4;

// What the journal needs of the front end and the machine, filled at start-up; left empty the
// answers are neutral (practice off, zero session ids and wins, no GL strings, no lobby).
struct journal_services {
  bool (*PracticeMode)() = nullptr;
  // The round's outcome and the lobby's game id; LastGameResult and CurrentGameID when empty.
  uint32_t (*LastGameResult)() = nullptr;
  void (*CurrentGameID)(uint8_t out[16]) = nullptr;
  // The lobby's session and match ids, 16 bytes each; all zero when there is none.
  void (*SessionID)(uint8_t out[16]) = nullptr;
  void (*MatchID)(uint8_t out[16]) = nullptr;
  // us as spy, us as sniper, them as spy, them as sniper.
  void (*PairingWins)(uint32_t out[4]) = nullptr;
  // The graphics driver's "GL_VENDOR", "GL_VERSION", "GL_RENDERER"; null when unknown.
  const char* (*GLString)(const char* name) = nullptr;
  // Calendar time of the save; the system's when empty.
  long long (*Now)() = nullptr;
  void (*SendJournalToLobby)(const uint8_t game_id[16], const void* journal, uint32_t length,
                             const journal_summary& summary) = nullptr;
};
extern journal_services JournalServices;

// The outcome of a LastGameResult (1-8) as the summary's Result; 1 after a report for others.
uint32_t JournalResult(uint32_t last_game_result);
// GameType with the active game type's parameters as the summary packs them.
uint32_t PackJournalGameType(uint32_t game_type, uint32_t parameter1, uint32_t parameter2);
journal_summary MakeJournalSummary();

// The tree of the current round; the caller destroys it. timestamp is "%Y%m%d-%H-%M-%S".
property* BuildJournal(const char* timestamp);
// The file the journal of that timestamp is saved as ("" without a data directory); the folder
// of the day is day_folder.
std::string JournalFileName(const std::string& data_directory, const char* day, const char* timestamp,
                            const property* journal);

// Builds the journal of the round; a writer thread compresses and saves it, so that the frame
// that ends the round does not wait for the compression and the disk (some hundred milliseconds).
// Returns the path it will be saved as, "" when it cannot be saved. A journal still being written
// is finished first.
std::string SaveJournal();
// Once a frame: when the writer is done, hands the journal to the lobby (outside practice) and
// reports a failure. True when nothing is pending.
bool PumpJournalWriter();
// Waits for the writer and finishes as above; true when the last journal's file was written
// (also when a frame's pump already finished it).
bool FinishJournalWriter();
// Reads a saved journal back (tests, tools); null when it cannot be read or parsed.
property* LoadJournal(const std::string& path);
