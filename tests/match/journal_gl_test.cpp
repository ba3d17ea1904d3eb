// The journal written on a machine with a window names its graphics driver.
#include <GL/glew.h>

#include <string>

#include "match/journal.h"
#include "match/match_play.h"
#include "match/round_events.h"
#include "property/property.h"
#include "situation/registry.h"
#include "support/gl_context.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

// Builds a journal in memory under a real GL context and compares its three driver strings with
// what glGetString returns for the same context; events, situations and match hooks are set up
// before BuildJournal is called.
class JournalGLTest : public VqGLTest {};

TEST_F(JournalGLTest, JournalHoldsTheDriversStrings) {
  InitializeRoundEvents();
  situations::InitAllSituations();
  InstallMatchHooks();
  JournalServices.PracticeMode = [] { return true; };
  level lvl(nullptr);
  level* saved_level = Level;
  Level = &lvl;

  property* j = BuildJournal("20260101-00-00-00");
  ASSERT_NE(j, nullptr);
  const struct {
    const char* key;
    GLenum name;
  } strings[] = {{"GL_VENDOR", GL_VENDOR}, {"GL_VERSION", GL_VERSION}, {"GL_RENDERER", GL_RENDERER}};
  for (const auto& s : strings) {
    const std::string driver = reinterpret_cast<const char*>(glGetString(s.name));
    EXPECT_FALSE(driver.empty()) << s.key;
    EXPECT_EQ(std::string(GetSubPropertyString(j, s.key, "")), driver) << s.key;
  }
  EXPECT_EQ(JournalServices.GLString("GL_EXTENSIONS"), nullptr);  // only the three the journal keeps
  DestroyProperty(j);

  // lvl lives on this stack frame, so the global pointer goes back before it is destroyed; the
  // service tables are process-wide and are emptied for later tests.
  Level = saved_level;
  JournalServices = {};
  RoundEventServices = {};
  LevelHooks = {};
}

}  // namespace
