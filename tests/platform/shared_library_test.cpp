// Libraries opened on demand: every slot filled, or none and a reason naming what is missing.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The middle case is the telling one: libz.so.1 opens and has zlibVersion, yet the missing second
// symbol must leave the first slot null too.
TEST(SharedLibrary, OpensWholeOrFillsNothing) {
  struct open_case {
    const char* soname;
    const char* second_symbol;
    bool opens;
    const char* reason;
  } cases[] = {
      {"libz.so.1", "deflate", true, ""},
      {"libz.so.1", "no_such_function_here", false, "libz.so.1 has no no_such_function_here"},
      {"libno-such-library.so.7", "deflate", false, "cannot open libno-such-library.so.7: "},
  };
  for (const open_case& c : cases) {
    // Both slots start non-null, so a refused open passes only if it writes null into them; a slot
    // left untouched would still read 1.
    void* first = reinterpret_cast<void*>(1);
    void* second = reinterpret_cast<void*>(1);
    std::string error;
    EXPECT_EQ(platform::OpenSharedLibrary(c.soname, {{"zlibVersion", &first}, {c.second_symbol, &second}}, &error),
              c.opens)
        << c.soname << " " << c.second_symbol;
    EXPECT_EQ(first != nullptr, c.opens) << c.second_symbol;
    EXPECT_EQ(second != nullptr, c.opens) << c.second_symbol;
    // Only the start is compared, so text may follow "cannot open libno-such-library.so.7: "; the
    // empty reason of the opening case matches any error.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    if (c.opens) {
      const std::string version = reinterpret_cast<const char* (*)()>(first)();
      EXPECT_EQ(version.rfind("1.", 0), 0u) << "the library's own version, " << version;
    }
  }
}

}  // namespace
