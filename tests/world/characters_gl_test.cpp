// The roster and the animation table loaded from the built content package, as start-up loads them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileutils.h"
#include "base/hash.h"
#include "base/camera.h"
#include <GL/glew.h>
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremodel.h"
#include "skeletal/model.h"
#include "base/gl/simple_mesh.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/mesh/mesh.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "base/gl/gl_utils.h"
#include "support/gl_context.h"
#include "world/cameras.h"
#include "world/portraits.h"
#include "world/render.h"
#include "world/characters.h"
#include "world/world_services.h"

namespace {

std::string Package() { return BinaryDir() + "/content/content-0.1.2805.0.kx"; }

// The package is registered once for the suite, but the characters are loaded and released around
// each test, so a test may move, flag or activate them without affecting the next one.
class CharactersGLTest : public VqGLTest {
 protected:
  static void SetUpTestSuite() {
    // Static, so that the pointer handed to SetContentRoot stays valid until TearDownTestSuite
    // clears the root.
    static std::string empty_root = ::testing::TempDir() + "/vq-world-characters-root";
    SetContentRoot(empty_root.c_str());
    registered_ = RegisterPackage(Package().c_str());
  }
  static void TearDownTestSuite() {
    UnregisterPackages();
    SetContentRoot(nullptr);
  }
  void SetUp() override {
    VqGLTest::SetUp();
    // Registration happens before any test runs, so its result is kept and checked here. A fatal
    // failure in SetUp skips the test body, but TearDown still runs and releases characters that
    // were never loaded.
    ASSERT_TRUE(registered_) << Package();
    // Cleared first, so that the count of 15 checked below comes from this load and not from an
    // earlier test.
    MaxNumCharacters = 0;
    LoadCharacters();
  }
  void TearDown() override {
    character::ReleaseCharacters();
    VqGLTest::TearDown();
  }
  static inline bool registered_ = false;
};

// Puts the table into text, one "uid name" line per clip, so that tables from different processes
// can be compared as strings.
std::string UidTable() {
  std::ostringstream out;
  for (const character::anim_verb& v : character::animverbs) {
    // A row refers either to one clip, through a pointer to the global that holds it, or to a
    // whole set through animvec. A null anim selects the set.
    if (v.anim) {
      out << (*v.anim)->uid << ' ' << (*v.anim)->getFilename() << '\n';
    } else {
      for (RigCoreAnimation* a : *v.animvec) out << a->uid << ' ' << a->getFilename() << '\n';
    }
  }
  // CharacterObjects is in load order, unlike LoadedCharacters, which is sorted by priority. Each
  // character adds its own clip, listed under the character's file name.
  for (object_system::object* o : character::CharacterObjects)
    out << character::GetSubsystem(o)->core_choose->uid << ' '
        << GetSubPropertyString(o->Properties, "filename", "") << '\n';
  return out.str();
}

TEST_F(CharactersGLTest, DemoContentLoadsEveryCharacterAndAConsecutiveUidTable) {
  ASSERT_EQ(MaxNumCharacters, 15u);
  ASSERT_EQ(character::LoadedCharacters.size(), 15u);
  const std::vector<uint32_t> uids = character::AnimationUIDs();
  // Golden: the table's clips in row order (sets in sorted listing order), then one per character.
  const std::vector<std::pair<const char*, size_t>> sizes = {
      {"listen/", character::core_listens.size()}, {"talk/", character::core_talks.size()},
      {"guard/", character::core_guards.size()}};
  for (auto& [name, n] : sizes) EXPECT_GE(n, 1u) << name;
  EXPECT_GE(character::core_guards.size(), 3u);
  // No gaps and no repeats: if the first uid is 1, the entry at index 4 must be 5. The check after
  // the loop says the same of the two ends.
  for (size_t i = 1; i < uids.size(); ++i) ASSERT_EQ(uids[i], uids[0] + i) << i;
  ASSERT_EQ(uids.back() - uids.front() + 1, uids.size());
  // The talk folder twice: same files, other clips, other uids, other sets.
  ASSERT_EQ(character::core_talks.size(), character::core_contacts.size());
  // The sizes were asserted equal above, so index i names the same file in both sets.
  for (size_t i = 0; i < character::core_talks.size(); ++i) {
    RigCoreAnimation* t = character::core_talks[i];
    RigCoreAnimation* c = character::core_contacts[i];
    EXPECT_NE(t, c);
    EXPECT_NE(t->uid, c->uid);
    EXPECT_EQ(t->getFilename(), c->getFilename());
    EXPECT_TRUE(character::IsInSet(t, character::core_talks));
    EXPECT_TRUE(character::IsInSet(c, character::core_contacts));
    // Membership goes by the clip object, not by its file, or the twin with the same file name
    // would count as a talk.
    EXPECT_FALSE(character::IsInSet(c, character::core_talks));
    // On the wire a contact phrase is its talk twin.
    EXPECT_EQ(character::WireAnimationUID(c), t->uid);
    EXPECT_EQ(character::WireAnimationUID(t), t->uid);
  }
  EXPECT_EQ(character::AnimSetOf(character::core_idle), character::core_idle);
  // Exactly the five overlay rows survive walking.
  int overlays = 0;
  // Rows that hold a set have a null anim and must be skipped before the dereference, so only
  // single-clip rows are counted.
  for (const character::anim_verb& v : character::animverbs)
    if (v.anim && (*v.anim)->walkOverlay) ++overlays;
  EXPECT_EQ(overlays, 5);
  EXPECT_TRUE(character::core_walk_cough_big->walkOverlay);
  EXPECT_FALSE(character::core_walk->walkOverlay);
  EXPECT_EQ(character::core_run->getName(), "walk/run-01");
}

TEST_F(CharactersGLTest, RosterIsSortedByPriorityWithLoadOrderKeptAndEveryCharacterBuilt) {
  float last = -1e9f;
  int waiters = 0, guards = 0;
  for (size_t i = 0; i < character::LoadedCharacters.size(); ++i) {
    character::character_data* c = character::LoadedCharacters[i];
    const float p = GetSubPropertyFloat(c->Object->Properties, "priority", 1.0f);
    EXPECT_GE(p, last);
    // Equal priorities must keep their load order: characters loaded at positions 2 and 5 with the
    // same priority must stand with 2 first. A sort that isn't stable could break this.
    if (i > 0 && p == last) {
      EXPECT_GT(c->roster_index, character::LoadedCharacters[i - 1]->roster_index);
    }
    last = p;
    // The load position stays with the character.
    EXPECT_EQ(character::CharacterObjects[c->roster_index], c->Object);
    waiters += c->Identity == character::WAITER;
    guards += c->Identity == character::SECURITY_GUARD;
    // The portrait test expects this same height again after it has moved the characters for
    // drawing.
    EXPECT_EQ(c->Object->Position.z, 100.0f);
    auto* am = animation::GetSubsystem(c->Object);
    ASSERT_TRUE(am && am->model);
    // Every table clip and the own clip are in the character's model.
    EXPECT_EQ(am->AnimUIDToID.size(), character::AnimationUIDs().size() - 14);
    auto* ps = pathing::GetSubsystem(c->Object);
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps->cx, -1);
    EXPECT_GT(ps->walk_cycle.translation, 0.0f);
    EXPECT_GT(ps->run_cycle.translation, 0.0f);
    // The hash is stored as a signed int property. The cast back makes a hash with its top bit
    // set, which reads as negative, compare equal.
    EXPECT_EQ(uint32_t(GetSubPropertyInt(c->Object->Properties, "filehash", 0)),
              HashStringNoCase(GetSubPropertyString(c->Object->Properties, "filename", "")));
  }
  EXPECT_GE(waiters, 1);
  EXPECT_GE(guards, 1);
}

// Started in a process of its own by the test below: writes the uid table to the named file.
TEST_F(CharactersGLTest, WritesUidTableWhenAsked) {
  // In an ordinary run the variable is unset and the test skips itself without writing anything.
  const char* out = getenv("VQ_WORLD_UID_TABLE");
  if (!out) GTEST_SKIP() << "only run as a child process";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the process exits.
  std::ofstream(out) << UidTable();
}

// Fork alone would hand the child this process's loaded table and uid counter. The exec starts the
// program afresh, so each table is really built from nothing.
TEST_F(CharactersGLTest, TwoProcessesLoadIdenticalUidTables) {
  std::vector<std::string> tables;
  for (int run = 0; run < 2; ++run) {
    // The process id and run number keep the two runs, and test processes running side by side,
    // out of each other's files.
    const std::string file = ::testing::TempDir() + "/vq-uid-table-" + std::to_string(getpid()) + "-" +
                             std::to_string(run);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set after the fork, so only the child sees it and the parent's own run of that test still
      // skips.
      setenv("VQ_WORLD_UID_TABLE", file.c_str(), 1);
      execl("/proc/self/exe", "child", "--gtest_filter=CharactersGLTest.WritesUidTableWhenAsked", nullptr);
      // Reached only when execl fails. _exit leaves out the exit handlers and buffered output
      // inherited from the parent, and 127 fails the status check below.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    tables.push_back(ss.str());
    std::remove(file.c_str());
  }
  // Two empty tables would compare equal, and a child that skipped its test would also exit with
  // 0.
  ASSERT_FALSE(tables[0].empty());
  EXPECT_EQ(tables[0], tables[1]);
  // A fresh process numbers the table from its first clip.
  EXPECT_EQ(tables[0].rfind("1 content/animations/characters/listen/", 0), 0u) << tables[0].substr(0, 80);
}

// A guest holds a book in the left hand; the view ray passes through the guest and then the book.
TEST_F(CharactersGLTest, PickingRules) {
  const struct {
    const char* what;
    uint32_t game_mode;
    uint8_t aiming;
    bool pickable_when_held;
    bool guest_ignored;
    bool book_held;
    const char* expected;  // "guest", "book" or "none"
  } cases[] = {
      {"a held book is taken in place of its holder, even behind him", MODE_NONE, 0, true, false, true, "book"},
      {"the aiming sniper keeps the character", MODE_SNIPER, 1, true, false, true, "guest"},
      {"the spotting sniper gets the book", MODE_SNIPER, 0, true, false, true, "book"},
      {"a book not meant to be picked when held", MODE_NONE, 0, false, false, true, "guest"},
      {"a book lying behind, not held", MODE_NONE, 0, true, false, false, "guest"},
      {"an ignored guest lets the ray reach the book", MODE_NONE, 0, true, true, true, "book"},
  };
  character::character_data* guest = character::LoadedCharacters[0];
  ASSERT_TRUE(character::ActivateCharacters(&guest, 1));
  object_system::object* g = guest->Object;
  g->Position = vector_3(0, 0, 0);
  g->Flags |= object_system::object::RENDER;
  // The frame poses and skins before anything is picked.
  UpdateObjects(0.0f, false, false);
  animation::UpdateCachedRigModel(animation::GetSubsystem(g)->model);
  object_system::object* book = object_system::CreateObject(true);
  auto* mc = new mesh::mesh_container(book);
  auto* sm = new morricklib::simple_mesh();
  sm->StaticData = GetSimpleMeshStaticData("content/objects/meshes/book.obj", nullptr);
  ASSERT_GT(sm->StaticData->TriangleCount(), 0u);
  mc->Meshes.push_back(new mesh::mesh_child(sm));
  book->Position = vector_3(0, 1.0f, 1.2f);
  // The ray starts at y = -5 and runs 10 along y, so it reaches the guest's position at about 0.5
  // of its length and the book's at about 0.6. By distance alone the guest would win.
  book->Flags |= object_system::object::RENDER;
  const vector_3 origin(0, -5, 1.2f), direction(0, 10, 0);
  const uint32_t saved_mode = GameMode;
  for (const auto& c : cases) {
    GameMode = c.game_mode;
    SniperAiming = c.aiming;
    // Only this one bit changes between cases; RENDER and the other flags stay as they were set
    // above.
    book->Flags = (book->Flags & ~PICKABLE_WHEN_HELD) | (c.pickable_when_held ? PICKABLE_WHEN_HELD : 0);
    g->Flags = (g->Flags & ~object_system::object::HITTEST_IGNORE) |
               (c.guest_ignored ? uint32_t(object_system::object::HITTEST_IGNORE) : 0u);
    // A hand holds an object's ID, and 0 means that it is empty.
    guest->holding_left = c.book_held ? book->ID : 0;
    // Both outputs start afresh for each case, so a hit from the case before can't influence this
    // one.
    float nearest = 1e9f;
    object_system::object* picked = nullptr;
    const bool hit = PickObject(&nearest, &picked, &origin, &direction);
    const char* got = !hit ? "none" : picked == g ? "guest" : picked == book ? "book" : "other";
    EXPECT_STREQ(got, c.expected) << c.what;
  }
  // Nothing under the ray.
  const vector_3 away(0, -10, 0);
  float nearest = 1e9f;
  object_system::object* picked = nullptr;
  // This ray leaves the same origin the opposite way, so the guest and the book both lie behind
  // it.
  EXPECT_FALSE(PickObject(&nearest, &picked, &origin, &away));
  GameMode = saved_mode;
  SniperAiming = 0;
  guest->holding_left = 0;
  object_system::DestroyObject(object_system::RemoveObjectFromManager(book));
}

// Every character gets a 128 x 128 portrait of its head; a second call draws into the same textures.
TEST_F(CharactersGLTest, PortraitsAreMadeOnceAndShowTheCharacter) {
  Camera.SetViewport(TEST_GL_WIDTH, TEST_GL_HEIGHT);
  // Only the ARB path needs this program. On other paths the handle stays 0 and the clean-up at
  // the end skips it.
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
  // Checked before drawing, so that an error found at the end belongs to the portraits and not to
  // the set-up.
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  character::RenderPortraits();
  std::vector<uint32_t> first;
  for (character::character_data* c : character::LoadedCharacters) {
    ASSERT_NE(c->portrait_texid, 0u);
    first.push_back(c->portrait_texid);
    // Put back where it stood.
    EXPECT_EQ(c->Object->Position.z, 100.0f);
  }
  // The portrait is not only the background colour.
  glBindTexture(GL_TEXTURE_2D, first[0]);
  std::vector<uint8_t> pixels(128 * 128 * 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  int other = 0;
  // A pixel counts as figure when its red or blue is more than 8 away from the background's 217
  // and 191; green isn't compared. More than 819 of the 16384 pixels, about 5 %, must differ.
  for (size_t i = 0; i < pixels.size(); i += 4)
    other += std::abs(pixels[i] - 217) > 8 || std::abs(pixels[i + 2] - 191) > 8;
  EXPECT_GT(other, 128 * 128 / 20);
  character::RenderPortraits();
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(character::LoadedCharacters[i]->portrait_texid, first[i]);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (uint32_t t : first) glDeleteTextures(1, &t);
  if (HighlightFragmentShader) glDeleteProgramsARB(1, &HighlightFragmentShader);
  HighlightFragmentShader = 0;
}

// The portraits are drawn under the scene's lights that the front end hands in: the character's
// pixels come out lit, not as a dark silhouette on the background.
TEST_F(CharactersGLTest, PortraitsAreLitByTheSceneLights) {
  Camera.SetViewport(TEST_GL_WIDTH, TEST_GL_HEIGHT);
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
  // Mean brightness of the first portrait's pixels that are not the background.
  auto figure_brightness = [] {
    character::RenderPortraits();
    glBindTexture(GL_TEXTURE_2D, character::LoadedCharacters[0]->portrait_texid);
    std::vector<uint8_t> pixels(128 * 128 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      // The reverse of the test in the portrait check above: a pixel is background only if both
      // channels are within 8.
      if (std::abs(pixels[i] - 217) <= 8 && std::abs(pixels[i + 2] - 191) <= 8) continue;
      sum += (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3.0;
      ++n;
    }
    // With no figure pixels the result is 0, so an empty portrait fails the brightness check
    // instead of dividing by zero.
    return n ? sum / n : 0.0;
  };
  // Static, so that the lambda can count without a capture. It is zeroed separately because a
  // static is initialised only once, even if the test is repeated in one process.
  static int calls;
  calls = 0;
  character::PortraitLighting = [] {
    ++calls;
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1}, towards[4] = {0, 0, 1, 0};
    glEnable(GL_COLOR_MATERIAL);
    // With the scene's ambient light black, the brightness measured has to come from GL_LIGHT0.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    // From the viewer (eye coordinates).
    glMatrixMode(GL_MODELVIEW);
    // OpenGL transforms a light's position by the modelview matrix current at the call, so
    // identity is loaded to keep the direction in eye space. Its w of 0 makes the light
    // directional.
    glPushMatrix();
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, towards);
    glPopMatrix();
    glEnable(GL_LIGHT0);
  };
  const double lit = figure_brightness();
  // The hook and the light are global state, so both are switched off before the checks.
  character::PortraitLighting = nullptr;
  glDisable(GL_LIGHT0);
  // One call covers the whole roster of 15, not one call per character.
  EXPECT_EQ(calls, 1) << "the portraits set the scene's lights up once per drawing";
  // Unlit, every pixel of the figure is black (0).
  EXPECT_GT(lit, 15.0) << "a lit portrait is not a dark silhouette";
  for (character::character_data* c : character::LoadedCharacters) glDeleteTextures(1, &c->portrait_texid);
  // Zeroed so that no character keeps the name of a deleted texture.
  for (character::character_data* c : character::LoadedCharacters) c->portrait_texid = 0;
  if (HighlightFragmentShader) glDeleteProgramsARB(1, &HighlightFragmentShader);
  HighlightFragmentShader = 0;
}

}  // namespace
