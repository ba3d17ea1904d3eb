// The clipboard through the platform layer (SDL's offscreen video driver under the tests).
#include <string>

#include "base/utils.h"
#include "support/test_fixture.h"

namespace {

TEST(Clipboard, SetAndGetPlainText) {
  SetClipboardText("abcdef", 3);
  EXPECT_EQ(GetClipboardText(), "abc");
  SetClipboardText(nullptr, 5);  // does nothing
  EXPECT_EQ(GetClipboardText(), "abc");
  SetClipboardText("", 0);
  EXPECT_EQ(GetClipboardText(), "");
}

}  // namespace
