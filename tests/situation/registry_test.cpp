// The registry, the role lists, the content files, SetParams and the per-character records.
#include <unistd.h>

#include <filesystem>

#include "base/hash.h"
#include "situation/shared.h"
#include "situation_fixture.h"

using namespace situations;

namespace {

// Position is part of the contract: GetSituationIndex must return each entry's place here, from 0
// for "null" to 17 for "check_watch". Inserting a name in the middle shifts every index after it.
const std::vector<std::string> RegistryOrder = {
    "null",   "sniped",        "drinks",        "briefcase",      "bookcase",           "pedestal",
    "looking", "conversation", "guarding",      "serving",        "bug_ambassador",     "double_agent",
    "transfer_microfilm", "swap_statue", "inspect_statues", "seduction", "purloin_guestlist", "check_watch"};

// Runs InitAllSituations with "content/situations/" of the test's directory as the only content.
class ContentTest : public SituationTest {
 protected:
  // The content path is relative, so the working directory is moved into the test's own data
  // directory. The old one is saved before the move, for TearDown to return to.
  void SetUp() override {
    SituationTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::create_directories(DataPath("content/situations"));
    std::filesystem::current_path(DataDir());
  }
  // The directory must be restored before InitAllSituations runs, or it would load this test's
  // files again. Whatever that start-up reports is then discarded, so it doesn't count against the
  // test.
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    InitAllSituations();  // back to the defaults for later tests
    TakeAsserts();
    SituationTest::TearDown();
  }
  // A failed ASSERT here leaves only this helper; the calling test carries on with the file
  // absent.
  void Content(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFile(DataPath("content/situations/" + name + ".prop"), text));
  }

 private:
  std::filesystem::path old_dir_;
};

}  // namespace

TEST_F(SituationTest, RegistryOrderIndicesAndConstructorValues) {
  ASSERT_EQ(Names(AllSituations, NumAllSituations), RegistryOrder);
  for (uint32_t i = 0; i < NumAllSituations; ++i) {
    EXPECT_EQ(GetSituationIndex(AllSituations[i]), i);
    EXPECT_EQ(GetSituation(i), AllSituations[i]);
  }
  int other = 0;
  // The address of a plain int stands in for an unregistered situation. The lookup may compare
  // this pointer but must not read through it, as no situation object lies behind it.
  situation* foreign = reinterpret_cast<situation*>(&other);
  EXPECT_EQ(GetSituationIndex(foreign), 0xFFFFFFFFu);
  EXPECT_EQ(GetSituationIndex(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(GetSituation(NoSituationIndex), nullptr);

  // (IsMission, busy with an object, moves objects) by class.
  const struct {
    // The three flags are independent: Drinks and Serving move objects without being busy with
    // one, while Briefcase and CheckWatch are the reverse.
    situation* s;
    int mission, busy, moves;
  } values[] = {{&Null, 0, 0, 0},           {&Sniped, 0, 0, 0},         {&Looking, 0, 0, 0},
                {&Conversation, 0, 0, 0},   {&Guarding, 0, 0, 0},       {&Drinks, 0, 0, 1},
                {&Serving, 0, 0, 1},        {&Briefcase, 0, 1, 0},      {&CheckWatch, 0, 1, 0},
                {&Bookcase, 0, 1, 1},       {&Pedestal, 0, 1, 1},       {&BugAmbassador, 1, 0, 0},
                {&DoubleAgent, 1, 0, 0},    {&Seduction, 1, 0, 0},      {&TransferMicrofilm, 1, 1, 1},
                {&SwapStatue, 1, 1, 1},     {&InspectStatues, 1, 1, 1}, {&PurloinGuestlist, 1, 1, 1}};
  for (const auto& v : values) {
    SCOPED_TRACE(v.s->GetContentName());
    EXPECT_EQ(v.s->IsMission, v.mission);
    EXPECT_EQ(v.s->BusyWithObject, v.busy);
    EXPECT_EQ(v.s->MovesObjects, v.moves);
  }
}

TEST_F(SituationTest, RoleListsByCharacter) {
  const std::vector<std::string> partygoer = {"null", "sniped", "drinks", "briefcase",
                                              "bookcase", "conversation", "pedestal", "looking"};
  // A computer spy behaves as a partygoer first and has the seven missions appended, 15 entries in
  // all. The human spy's list below is separate: missions come first, "check_watch" is added, and
  // "null", "sniped" and "looking" are absent.
  std::vector<std::string> ai_spy = partygoer;
  for (const char* m : {"bug_ambassador", "double_agent", "transfer_microfilm", "swap_statue", "inspect_statues",
                        "seduction", "purloin_guestlist"})
    ai_spy.push_back(m);
  const std::vector<std::string> spy = {"bug_ambassador", "double_agent",      "transfer_microfilm", "swap_statue",
                                        "inspect_statues", "seduction",        "purloin_guestlist",  "check_watch",
                                        "drinks",          "briefcase",        "bookcase",           "conversation",
                                        "pedestal"};

  character_data* spy_cd = MakeCharacter();
  // Static storage lets the lambda read the id without a capture, which it needs in order to
  // convert to a plain function pointer.
  static uint32_t spy_id;
  spy_id = spy_cd->Object->ID;
  Services.SpyID = [] { return spy_id; };

  const struct {
    const char* what;
    int identity;
    bool is_spy, ai, shot;
    std::vector<std::string> expected;
  } cases[] = {
      {"partygoer", character::PARTYGOER, false, true, false, partygoer},
      {"guard", character::SECURITY_GUARD, false, true, false, {"null", "sniped", "guarding"}},
      {"waiter", character::WAITER, false, true, false, {"null", "sniped", "serving"}},
      {"human spy", character::PARTYGOER, true, false, false, spy},
      {"computer spy", character::PARTYGOER, true, true, false, ai_spy},
      {"shot spy", character::PARTYGOER, true, false, true, {"null", "drinks"}},
      {"shot guard", character::SECURITY_GUARD, false, true, true, {"null", "drinks"}},
      {"unknown identity", 7, false, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    character_data* cd = c.is_spy ? spy_cd : MakeCharacter(c.identity);
    cd->Identity = c.identity;
    cd->is_ai_controlled = c.ai;
    // Being shot outranks both identity and being the spy: the shot spy and the shot guard get the
    // same two entries.
    cd->is_sniped = c.shot;
    situation** list = reinterpret_cast<situation**>(&spy_id);  // must stay untouched for none
    const uint32_t n = GetSituationsForCharacter(cd, &list);
    // With no entries, list still holds the marker address, which is no array of situations, so
    // Names is given null instead.
    EXPECT_EQ(Names(n ? list : nullptr, n), c.expected);
    if (n == 0) {
      EXPECT_EQ(list, reinterpret_cast<situation**>(&spy_id));
    }
    EXPECT_LT(n, MaxNumAllSituations);
  }
}

TEST_F(ContentTest, ContentFilesNamesPrefixesAndTheMissionList) {
  Content("bug_ambassador", "group situation = { string prefix = \"BA\" string name = \"Bug Ambassador\" "
                            "string help = \"Plant the bug.\" }");
  // The prefix is longer than two characters on purpose: "DRxyz" must come out as "DR".
  Content("drinks", "group situation = { string prefix = \"DRxyz\" }");
  Content("looking", "group situation = { string name = \"Look about\" }");  // no prefix
  InitAllSituations();

  // Six missions have no file; the one behaviour file without a prefix is reported too.
  std::vector<std::string> reported = TakeAsserts();
  ASSERT_EQ(reported.size(), 7u);
  // Reports follow registry order. "looking" comes before the missions, so its missing prefix is
  // reported first and the six missing mission files follow. Behaviours without a file, such as
  // "null", report nothing.
  EXPECT_EQ(reported[0], "mp");
  for (size_t i = 1; i < reported.size(); ++i)
    EXPECT_TRUE(MatchesPattern(reported[i],
                               "!IsMission, \"could not find mission prop file: \"content/situations/*.prop\"\""))
        << reported[i];

  EXPECT_EQ(NumMissions, 7u);
  EXPECT_EQ(Names(Missions, NumMissions),
            (std::vector<std::string>{"bug_ambassador", "double_agent", "transfer_microfilm", "swap_statue",
                                      "inspect_statues", "seduction", "purloin_guestlist"}));
  EXPECT_STREQ(BugAmbassador.GetName(false), "Bug Ambassador");
  EXPECT_STREQ(BugAmbassador.GetHelp(), "Plant the bug.");
  // The length is passed explicitly, so the comparison does not depend on a terminator after the
  // two characters.
  EXPECT_EQ(std::string(BugAmbassador.prefix, 2), "BA");
  EXPECT_EQ(std::string(Drinks.prefix, 2), "DR");
  EXPECT_STREQ(Looking.GetName(true), "Look about");
  // Without a file: the content name, no help, no prefix; missions still listed.
  EXPECT_STREQ(Seduction.GetName(false), "seduction");
  EXPECT_EQ(Seduction.GetHelp(), nullptr);
  EXPECT_EQ(Seduction.prefix[0], 0);
  EXPECT_STREQ(Null.GetName(false), "null");

  // A second start-up lists the missions afresh instead of appending.
  InitAllSituations();
  // Appending would have given 14.
  EXPECT_EQ(NumMissions, 7u);
}

TEST_F(SituationTest, SetParamsFlagsByMode) {
  const struct {
    // A mission needs a parameter line to be available and selected, and is enabled only in the
    // spy mode of those tried. Conversation and CheckWatch get all three flags from a null line,
    // even in sniper mode.
    situation* s;
    const char* params;
    uint32_t mode;
    int available, selected, enabled;
  } cases[] = {
      {&BugAmbassador, "bug_ambassador", MODE_SPY, 1, 1, 1},
      {&BugAmbassador, "bug_ambassador", MODE_SNIPER, 1, 1, 0},
      {&BugAmbassador, "bug_ambassador", MODE_NETTEST, 1, 1, 0},
      {&BugAmbassador, nullptr, MODE_SPY, 0, 0, 0},
      {&BugAmbassador, nullptr, MODE_SNIPER, 0, 0, 0},
      {&PurloinGuestlist, nullptr, MODE_NONE, 0, 0, 0},
      {&Conversation, nullptr, MODE_SPY, 1, 1, 1},
      {&Conversation, nullptr, MODE_SNIPER, 1, 1, 1},
      {&CheckWatch, nullptr, MODE_SNIPER, 1, 1, 1},
      // These two reset only their own fields: never enabled.
      {&Briefcase, nullptr, MODE_SPY, 0, 0, 0},
      {&Serving, nullptr, MODE_SNIPER, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.s->GetContentName()) + " in mode " + std::to_string(c.mode));
    const bool own_fields_only = c.s == &Briefcase || c.s == &Serving;
    // Fields start at the opposite of what is expected, so a SetParams that writes nothing fails.
    // BugAmbassador in MODE_SPY starts with enabled at 0 and must reach 1; in MODE_SNIPER it
    // starts at 1 and must drop to 0. Briefcase and Serving leave these fields alone, so their
    // enabled is not flipped and achieved must still be 1 afterwards.
    c.s->achieved = c.s->pending_achieved = 1;
    if (!own_fields_only) c.s->enabled = 1 - c.enabled;
    GameMode = c.mode;
    c.s->SetParams(c.params);
    EXPECT_EQ(c.s->available, c.available);
    EXPECT_EQ(c.s->selected, c.selected);
    EXPECT_EQ(c.s->enabled, c.enabled);
    EXPECT_EQ(c.s->achieved, own_fields_only ? 1 : 0);
  }
  EXPECT_TRUE(TakeAsserts().empty());

  // A line that does not name the mission is reported and parsed all the same.
  GameMode = MODE_SPY;
  SwapStatue.SetParams("inspect_statues, 3");
  // The report is the text of the failed condition itself, so rewording that check also changes
  // this expectation.
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"strstr(params, GetContentName())"}));
  EXPECT_EQ(SwapStatue.available, 1);
}

namespace {

// A record that counts what is done to it. Resets are counted per object, but destructions need a
// static counter, since it has to be read after the objects are gone.
struct counting_record : situation_data {
  uint32_t State = 4;
  int resets = 0;
  static int destroyed;
  void Reset() override { ++resets; }
  ~counting_record() override { ++destroyed; }
  uint32_t GetState() override { return State; }
};
int counting_record::destroyed = 0;

}  // namespace

TEST_F(SituationTest, RecordsAreMadeOnFirstUseKeptPerSituationResetAndFreed) {
  character_data* a = MakeCharacter();
  character_data* b = MakeCharacter();
  // The counter is shared by the whole process, so it starts from zero here even when the test is
  // repeated.
  counting_record::destroyed = 0;

  // With false, the lookup must not create a record; the next call, with true, does.
  EXPECT_EQ(GetData<counting_record>(&Drinks, a, false), nullptr);
  counting_record* r = GetData<counting_record>(&Drinks, a, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetState(), 4u);
  EXPECT_EQ(GetData<counting_record>(&Drinks, a, true), r);
  EXPECT_EQ(GetData<counting_record>(&Drinks, a, false), r);
  // Another situation's key, another character: other records.
  counting_record* r2 = GetData<counting_record>(&Bookcase, a, true);
  // Records are keyed by situation and character together, so changing either one yields a
  // different record.
  counting_record* r3 = GetData<counting_record>(&Drinks, b, true);
  EXPECT_NE(r2, r);
  EXPECT_NE(r3, r);

  // Resetting reaches both of this character's records and leaves them in place; the other
  // character's is untouched.
  ResetCharacterRecords(a);
  EXPECT_EQ(r->resets, 1);
  EXPECT_EQ(r2->resets, 1);
  EXPECT_EQ(r3->resets, 0);

  FreeCharacterRecords(a);
  // Both r and r2 now dangle, so only the static counter and the character's own container are
  // examined.
  EXPECT_EQ(counting_record::destroyed, 2);
  EXPECT_TRUE(a->situation_data.empty());
  EXPECT_EQ(GetData<counting_record>(&Drinks, b, false), r3);

  // A null character yields no record even when creation is asked for, and the failed check is
  // reported.
  EXPECT_EQ(GetData<counting_record>(&Drinks, nullptr, true), nullptr);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"cd"}));
}

TEST(SituationShared, ItemHashesAndTheQuantizedTwoTenths) {
  EXPECT_EQ(BookHash, HashStringNoCase("book"));
  EXPECT_EQ(BookHash, HashStringNoCase("BOOK"));
  EXPECT_EQ(ScotchAndSodaHash, HashStringNoCase("Scotch_And_Soda"));
  EXPECT_EQ(HashStringNoCase(nullptr), 0u);
  EXPECT_EQ(HashNoCase(""), 0x811c9dc5u);
  // 0.2 * 1023 is 204.6; adding a half and truncating rounds it to 205.
  EXPECT_EQ(uint32_t(0.2f * 1023 + 0.5f), TwoTenthsQuantized);
  EXPECT_TRUE(NotDestroyedFilter.Passes(0));
  // The DESTROYED bit alone decides: RENDER beside it does not help, and RENDER without it passes.
  EXPECT_FALSE(NotDestroyedFilter.Passes(object_system::object::DESTROYED | object_system::object::RENDER));
  EXPECT_TRUE(NotDestroyedFilter.Passes(object_system::object::RENDER));
}
