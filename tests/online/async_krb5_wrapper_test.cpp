/*
 * Exercises the Kerberos wrapper's credential file names, file deletion, realm choice, ticket
 * lifetime check and login polling. Most tests go through the shared instance: Initialize, then
 * Get, then the client directory and user name. The realm test builds wrappers of its own instead,
 * since each must pick up changed settings. File tests work in the fixture's data directory, and
 * TearDown shuts the shared instance down so that no state reaches the next test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "online/async_krb5_wrapper.h"
#include "support/test_fixture.h"

namespace {

// Every check the wrapper raises is recorded; a test that expects none finds them in TearDown.
class Krb5Wrapper : public VqAssertTest {
 protected:
  // Shutdown comes first so that checks it raises are caught too. It also runs after tests that
  // never called Initialize. A test expecting a check must take it itself, or it fails here.
  void TearDown() override {
    async_krb5_wrapper::Shutdown();
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
    VqAssertTest::TearDown();
  }
};

TEST_F(Krb5Wrapper, CredentialNamesCarryThePrefixAndTheEscapedUser) {
  ASSERT_TRUE(async_krb5_wrapper::Initialize());
  async_krb5_wrapper* w = async_krb5_wrapper::Get();
  w->SetClientDirectory("/d", "Velquist-");
  w->SetUsername("a:b");
  EXPECT_EQ(w->KeytabFilename(), "/d/Velquist-a%3ab.keytab");
  EXPECT_EQ(w->CacheFilename(), "/d/Velquist-a%3ab.ccache");
}

TEST_F(Krb5Wrapper, ClearingCredentialsLeavesOtherProgramsFilesAlone) {
  // Deletion needs both the prefix and one of the two credential extensions; each file that stays
  // lacks one of them. No user name is set, so the match cannot depend on the current user.
  for (const char* name : {"Velquist-ann.keytab", "Velquist-ann.ccache", "ann.keytab", "other.ccache",
                           "Velquist-notes.txt"})
    ASSERT_TRUE(WriteFile(DataPath(name), "x"));
  ASSERT_TRUE(async_krb5_wrapper::Initialize());
  async_krb5_wrapper::Get()->SetClientDirectory(DataDir().c_str(), "Velquist-");
  async_krb5_wrapper::Get()->DeleteAllCredentials();
  const struct {
    const char* name;
    bool kept;
  } expected[] = {{"Velquist-ann.keytab", false}, {"Velquist-ann.ccache", false}, {"ann.keytab", true},
                  {"other.ccache", true},         {"Velquist-notes.txt", true}};
  for (const auto& e : expected) EXPECT_EQ(std::filesystem::exists(DataPath(e.name)), e.kept) << e.name;
}

TEST_F(Krb5Wrapper, UserNamesAreEscapedIntoFileNames) {
  const struct {
    const char* user;
    // Escapes are a percent sign and two lower-case hex digits. The percent sign is escaped as
    // well, which keeps names apart: a user literally called a%3ab becomes a%253ab and cannot
    // share files with a:b.
    const char* stem;
  } cases[] = {
      {"a/b:c", "Velquist-a%2fb%3ac"},
      {"", "Velquist-"},
      {"100%", "Velquist-100%25"},
      {"[]\\/=;,:*?\"<>|", "Velquist-%5b%5d%5c%2f%3d%3b%2c%3a%2a%3f%22%3c%3e%7c"},
      {"alice.smith-2", "Velquist-alice.smith-2"},
  };
  ASSERT_TRUE(async_krb5_wrapper::Initialize());
  async_krb5_wrapper* w = async_krb5_wrapper::Get();
  w->SetClientDirectory("/d", "Velquist-");
  for (const auto& c : cases) {
    w->SetUsername(c.user);
    EXPECT_EQ(w->KeytabFilename(), std::string("/d/") + c.stem + ".keytab") << c.user;
    EXPECT_EQ(w->CacheFilename(), std::string("/d/") + c.stem + ".ccache") << c.user;
  }
}

// The realm comes from the settings alone: a krb5.conf named in the environment changes nothing.
TEST_F(Krb5Wrapper, RealmComesFromTheSettingsNotFromTheEnvironment) {
  ASSERT_TRUE(WriteFile(DataPath("krb5.conf"), "[libdefaults]\n default_realm = ELSEWHERE.ORG\n"));
  // Set before any wrapper exists, because the Kerberos library reads this variable when a context
  // is created.
  setenv("KRB5_CONFIG", DataPath("krb5.conf").c_str(), 1);
  const std::string saved_domain = krb5_settings::Domain, saved_realm = krb5_settings::Realm;
  const struct {
    const char* domain;
    const char* realm;
    const char* expected;
  } cases[] = {{"velquist.test", "", "VELQUIST.TEST"}, {"example.org", "", "EXAMPLE.ORG"}, {"a.b", "Z.Y", "Z.Y"}};
  for (const auto& c : cases) {
    krb5_settings::Domain = c.domain;
    krb5_settings::Realm = c.realm;
    async_krb5_wrapper w;
    char* realm = nullptr;
    ASSERT_EQ(krb5_get_default_realm(w.context(), &realm), 0);
    EXPECT_STREQ(realm, c.expected);
    // The library allocated the string, so it goes back through the library with the same context.
    krb5_free_default_realm(w.context(), realm);
  }
  // The settings are static and shared with other tests, so they are put back.
  krb5_settings::Domain = saved_domain;
  krb5_settings::Realm = saved_realm;
  unsetenv("KRB5_CONFIG");
}

TEST_F(Krb5Wrapper, TicketIsUsableOnlyWithAtLeast17700SecondsLeft) {
  ASSERT_TRUE(async_krb5_wrapper::Initialize());
  krb5_context ctx = async_krb5_wrapper::Get()->context();
  krb5_timestamp now = 0;
  ASSERT_EQ(krb5_timeofday(ctx, &now), 0);
  // A few seconds' slack either side of the limit, so a clock tick cannot flip a case.
  const struct {
    int64_t left;
    krb5_error_code expected;
  } cases[] = {{86400, 0}, {17705, 0}, {17695, KRB5KRB_AP_ERR_TKT_EXPIRED}, {3600, KRB5KRB_AP_ERR_TKT_EXPIRED},
               {-10, KRB5KRB_AP_ERR_TKT_EXPIRED}};
  for (const auto& c : cases) {
    krb5_ticket_times times = {};
    // Only the end time is filled in; a ticket that already ended gives the same error as one
    // ending too soon.
    times.endtime = krb5_timestamp(now + c.left);
    EXPECT_EQ(async_krb5_wrapper::CheckTicketTimes(ctx, times, async_krb5_wrapper::TicketMargin), c.expected)
        << c.left;
  }
}

// A login without a keytab fails on the KDC thread without reaching any KDC.
TEST_F(Krb5Wrapper, SameUserKeepsTheFinishedLoginAnotherDropsItButNotTheFiles) {
  ASSERT_TRUE(async_krb5_wrapper::Initialize());
  async_krb5_wrapper* w = async_krb5_wrapper::Get();
  w->SetClientDirectory(DataDir().c_str(), "Velquist-");
  w->SetUsername("ann");
  ASSERT_TRUE(WriteFile(DataPath("Velquist-ann.ccache"), ""));
  krb5_error_code err = KRB5_WRAPPER_EINPROGRESS;
  // Login never waits: it reports progress until the background attempt ends, so it is polled, for
  // 3000 x 5 ms or about 15 seconds of sleep at most.
  for (int i = 0; i < 3000 && err == KRB5_WRAPPER_EINPROGRESS; ++i) {
    err = w->Login(false);
    if (err == KRB5_WRAPPER_EINPROGRESS) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(err, 0);
  ASSERT_NE(err, KRB5_WRAPPER_EINPROGRESS);
  w->SetUsername("ann");
  // Setting the same name again keeps the stored result, so the same error returns at once.
  EXPECT_EQ(w->Login(false), err);
  w->SetUsername("bob");
  w->SetUsername("ann");
  // Going to bob and back discarded that result, so this call starts a new attempt. TearDown then
  // shuts down with the login possibly still running.
  EXPECT_EQ(w->Login(false), KRB5_WRAPPER_EINPROGRESS);
  EXPECT_TRUE(std::filesystem::exists(DataPath("Velquist-ann.ccache")));
}

TEST_F(Krb5Wrapper, DeletingCredentialsBeforeTheFolderIsSetTouchesNothing) {
  ASSERT_TRUE(WriteFile(DataPath("krb5-ann.keytab"), "x"));
  ASSERT_TRUE(WriteFile(DataPath("Velquist-ann.keytab"), "x"));
  const auto cwd = std::filesystem::current_path();
  // With the data directory as working directory, a deletion that fell back to a relative path
  // would hit these files and be noticed.
  std::filesystem::current_path(DataDir());
  ASSERT_TRUE(async_krb5_wrapper::Initialize());
  async_krb5_wrapper::Get()->SetUsername("ann");
  async_krb5_wrapper::Get()->DeleteAllCredentials();
  std::filesystem::current_path(cwd);
  // Deletion raises exactly this one check; taking it here also keeps TearDown from failing on it.
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"DirectorySet_ && !ClientDirectory_.empty()"});
  EXPECT_TRUE(std::filesystem::exists(DataPath("krb5-ann.keytab")));
  EXPECT_TRUE(std::filesystem::exists(DataPath("Velquist-ann.keytab")));
}

}  // namespace
