#include <gtest/gtest.h>

#include <filesystem>

#include "online/async_krb5_wrapper.h"
#include "support/test_fixture.h"

namespace {

class Krb5Wrapper : public VqTest {
 protected:
  void TearDown() override {
    async_krb5_wrapper::Shutdown();
    VqTest::TearDown();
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

}  // namespace
