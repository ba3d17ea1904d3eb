// File choosers and the write prompt through a fake dialog program put first on PATH: what it is
// asked (one argument each, no shell), how its answers come back, and the write prompt's outcome.
#include "base/file_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_fixture.h"

namespace {

// Tests and fake programs talk through files in the data folder: key.out and key.code carry the
// answer in, and calls carries the recorded arguments out. PATH belongs to the whole process, so
// SetUp narrows it and TearDown puts it back.
class FileDialogsTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    bin_ = DataPath("bin");
    // mkdir fails on a folder that exists, so each test has to start without a bin folder left by
    // another.
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    const char* path = getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    saved_path_ = path ? path : "";
    setenv("PATH", bin_.c_str(), 1);  // only the fakes: no real dialog program is found
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    VqTest::TearDown();
  }
  // The fake records each argument as "[arg]" and answers, for its first argument "--key", with
  // the file key.out on its output and the exit code in key.code.
  void InstallFake(const std::string& name) {
    // For "--question" the key is question, so the script looks for question.out and
    // question.code; without them it prints nothing and exits with 0. It calls /bin/cat by its
    // full path because PATH holds nothing but the fakes. The data folder's name stands in single
    // quotes and so must not contain one.
    const std::string d = DataDir();
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + d +
                               "/calls'; done\nkey=${1#--}\n[ -f '" + d + "/'$key.out ] && /bin/cat '" + d +
                               "/'$key.out\n[ -f '" + d + "/'$key.code ] && exit $(/bin/cat '" + d +
                               "/'$key.code)\nexit 0\n";
    ASSERT_TRUE(WriteFile(bin_ + "/" + name, script));
    ASSERT_EQ(chmod((bin_ + "/" + name).c_str(), 0700), 0);
  }
  // A version-control client whose edit makes the file writable.
  void InstallEditCommand() {
    // Called with the word edit and the path. It appends to the same calls file as the dialog
    // fake, so the order of question and checkout can be checked.
    const std::string script = "#!/bin/sh\nprintf 'p4 [%s] [%s]\\n' \"$1\" \"$2\" >> '" + DataDir() +
                               "/calls'\n/bin/chmod u+w \"$2\"\n";
    ASSERT_TRUE(WriteFile(bin_ + "/p4", script));
    ASSERT_EQ(chmod((bin_ + "/p4").c_str(), 0700), 0);
  }
  // Writes both files each time, so a loop carries no answer over from the case before.
  void Answer(const std::string& key, const std::string& output, int code) {
    ASSERT_TRUE(WriteFile(DataPath(key + ".out"), output));
    ASSERT_TRUE(WriteFile(DataPath(key + ".code"), std::to_string(code)));
  }
  std::string Calls() { return ReadFile(DataPath("calls")); }
  // The fakes append, so each case must start with this. The result is ignored because there may
  // be no file yet.
  void ClearCalls() { unlink(DataPath("calls").c_str()); }
  // Reads the owner's write bit instead of calling access, which would let root write to a
  // read-only file.
  static bool Writable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
  }
  std::string ReadOnlyFile(const std::string& name) {
    const std::string path = DataPath(name);
    EXPECT_TRUE(WriteFile(path, "content"));
    EXPECT_EQ(chmod(path.c_str(), 0444), 0);
    return path;
  }

  std::string bin_, saved_path_;
};

// Pairs of label and patterns, each ended by a zero byte. The literal's own closing zero adds the
// empty string that ends the list.
const char kFilter[] = "Levels\0*.lvl;*.lev\0All files\0*.*\0";

TEST_F(FileDialogsTest, WithoutADialogProgramEverythingIsCancelled) {
  std::string path = "start.lvl";
  // The string is both the starting name and the result, so a cancel has to leave it as it was.
  EXPECT_FALSE(FileDialog(path, true, kFilter, nullptr));
  EXPECT_EQ(path, "start.lvl");
  EXPECT_TRUE(MultipleFileDialog(DataDir().c_str(), kFilter).empty());
  const std::string locked = ReadOnlyFile("locked.lvl");
  EXPECT_FALSE(WritePrompt(locked.c_str(), false));
  EXPECT_FALSE(Writable(locked));
  // A file that does not exist has nothing to protect or replace, so the answer is yes without a
  // dialog program to ask.
  EXPECT_TRUE(WritePrompt(DataPath("missing.lvl").c_str(), true));
}

TEST_F(FileDialogsTest, ZenityChoosers) {
  InstallFake("zenity");
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  struct Case {
    const char* what;
    bool open;
    const char* answer;
    int code;
    const char* expect_path;  // null: cancelled
    const char* expect_args;
  };
  // Exit code 0 is not enough for a choice: the output has to be a path, so a stray toolkit
  // message counts as a cancel.
  const Case cases[] = {
      {"open", true, "/data/a level.lvl\n", 0, "/data/a level.lvl",
       "[--file-selection]\n[--filename=*/start]\n[--file-filter=Levels | *.lvl *.lev]\n"
       "[--file-filter=All files | *.*]\n"},
      {"save adds the extension", false, "/data/new\n", 0, "/data/new.lvl",
       "[--file-selection]\n[--save]\n[--confirm-overwrite]\n[--filename=*/start]\n*"},
      {"save keeps an extension", false, "/data/new.lev\n", 0, "/data/new.lev", "*"},
      {"cancelled", true, "", 1, nullptr, "*"},
      {"not a path", true, "Gtk-WARNING\n", 0, nullptr, "*"},
  };
  for (const Case& c : cases) {
    ClearCalls();
    Answer("file-selection", c.answer, c.code);
    std::string path = "start";
    const bool chosen = FileDialog(path, c.open, kFilter, "lvl");
    ASSERT_EQ(chosen, c.expect_path != nullptr) << c.what;
    EXPECT_EQ(path, chosen ? std::string(c.expect_path) : "start") << c.what;
    EXPECT_TRUE(MatchesPattern(Calls(), c.expect_args)) << c.what << "\n" << Calls();
    // The relative name reaches the dialog as a full path under the working directory.
    EXPECT_NE(Calls().find(std::string("[--filename=") + here + "/start]"), std::string::npos) << c.what;
  }

  ClearCalls();
  Answer("file-selection", "/data/one.lvl\n/data/two.lev\n", 0);
  // The separator is a newline, so names with spaces come back whole; inside the recorded argument
  // it splits the line in two. The folder is passed with a closing slash.
  EXPECT_EQ(MultipleFileDialog("/data", kFilter), (std::vector<std::string>{"/data/one.lvl", "/data/two.lev"}));
  EXPECT_TRUE(MatchesPattern(Calls(), "[--file-selection]\n[--multiple]\n[--separator=\n]\n[--filename=/data/]\n*"))
      << Calls();
}

TEST_F(FileDialogsTest, KdialogWhenThereIsNoZenity) {
  InstallFake("kdialog");
  Answer("getsavefilename", "/data/saved\n", 0);
  std::string path = "/data/start.lvl";
  ASSERT_TRUE(FileDialog(path, false, kFilter, "lvl"));
  EXPECT_EQ(path, "/data/saved.lvl");
  // Here the patterns come before the label, the reverse of zenity, and both filters travel in one
  // argument split by a newline.
  EXPECT_EQ(Calls(), "[--getsavefilename]\n[/data/start.lvl]\n[*.lvl *.lev|Levels\n*.*|All files]\n");
}

TEST_F(FileDialogsTest, WritePromptAnswers) {
  InstallFake("zenity");
  // A path that a shell would run commands from.
  const std::string odd = "it's $(touch injected); `touch injected`.lvl";
  struct Case {
    const char* what;
    bool read_only;
    bool ask_overwrite;
    const char* output;
    int code;
    bool edit_command;
    bool result;
    const char* expect_calls;
  };
  // Exit code 1 means both No and the extra Cancel button, and the word Cancel on the output tells
  // them apart: No makes the file writable, Cancel leaves it locked. Yes depends on the checkout,
  // so without a client the prompt fails.
  const Case cases[] = {
      {"yes checks it out", true, false, "", 0, true, true,
       "[--question]\n[--title=File Write Protected]\n[--text=* is currently write protected. *Perforce?*]\n"
       "[--no-markup]\n[--ok-label=Yes]\n[--cancel-label=No]\n[--extra-button=Cancel]\np4 [edit] [*/it's $(touch "
       "injected); `touch injected`.lvl]\n"},
      {"yes without a version-control client", true, false, "", 0, false, false, "[--question]*"},
      {"no makes it writable", true, false, "", 1, false, true, "[--question]*"},
      {"cancel", true, false, "Cancel\n", 1, true, false, "[--question]*[--extra-button=Cancel]\n"},
      {"replace", false, true, "", 0, false, true, "[--question]\n[--title=Save As]\n[--text=* already exists.\nDo you want to replace it?]\n*"},
      {"do not replace", false, true, "", 1, false, false, "*[--title=Save As]*"},
      {"writable, no question", false, false, "", 1, false, true, ""},
  };
  for (const Case& c : cases) {
    ClearCalls();
    // The cases share one bin folder, so the client of an earlier case has to go first.
    unlink((bin_ + "/p4").c_str());
    if (c.edit_command) InstallEditCommand();
    Answer("question", c.output, c.code);
    const std::string path = DataPath(odd);
    ASSERT_TRUE(WriteFile(path, "content"));
    ASSERT_EQ(chmod(path.c_str(), c.read_only ? 0444 : 0644), 0);
    EXPECT_EQ(WritePrompt(path.c_str(), c.ask_overwrite), c.result) << c.what;
    // A read-only file must end up writable exactly when the prompt says to go ahead; a writable
    // one stays so either way.
    EXPECT_EQ(Writable(path), c.result || !c.read_only) << c.what;
    EXPECT_TRUE(MatchesPattern(Calls(), c.expect_calls)) << c.what << "\n" << Calls();
    // A command run from the name would create its file in the working directory of whatever ran
    // it, so both likely places are checked.
    EXPECT_NE(access(DataPath("injected").c_str(), F_OK), 0) << c.what;
    EXPECT_NE(access("injected", F_OK), 0) << c.what;
  }
}

// The chooser answers with a locked file, and the write prompt then asks about it. The name
// already has an extension, so it comes back unchanged.
TEST_F(FileDialogsTest, SaveWithWriteCheckAsksOnce) {
  InstallFake("zenity");
  const std::string locked = ReadOnlyFile("locked.lvl");
  Answer("file-selection", locked + "\n", 0);
  Answer("question", "", 1);  // No: make it writable without checking it out
  std::string path = "x";
  EXPECT_TRUE(FileDialogWithWriteCheck(path, false, kFilter, "lvl"));
  EXPECT_EQ(path, locked);
  EXPECT_TRUE(Writable(locked));
  // The chooser must not ask about overwriting itself, or the user would get two questions for one
  // save.
  EXPECT_EQ(Calls().find("--confirm-overwrite"), std::string::npos) << Calls();
  EXPECT_NE(Calls().find("[--title=File Write Protected]"), std::string::npos) << Calls();
}

}  // namespace
