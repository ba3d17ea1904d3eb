// The pending guest list's blink: its own colour first, then grey and back every third of a second.
#include "situation/purloin.h"
#include "situation_fixture.h"

namespace {

TEST(PurloinBlink, AlternatesEveryThirdOfASecond) {
  const struct {
    float t;
    bool own;
  } rows[] = {{0.0f, true},  {0.2f, true},  {0.34f, false}, {0.6f, false}, {0.7f, true},
              {0.99f, true}, {1.01f, false}, {1.4f, true},  {1.7f, false}, {2.1f, true}};
  for (auto r : rows) EXPECT_EQ(situations::PurloinBlinkShowsOwnColour(r.t), r.own) << r.t;
}

}  // namespace
