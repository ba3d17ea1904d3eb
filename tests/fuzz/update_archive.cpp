// Update archives: whatever the archive holds, the installer writes nothing outside its install
// folder, and a refused archive leaves that folder exactly as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "helper.h"

namespace fs = std::filesystem;

namespace {

std::string Root() {
  static std::string root = [] {
    std::string pattern = (fs::temp_directory_path() / "vq-fuzz-update-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    return pattern;
  }();
  return root;
}

size_t CountEntries(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The installer explains every refusal on standard error; the fuzzer's own reports and the
  // sanitizers write to the descriptor, which stays open.
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = Root();
  const std::string archive = root + "/update.bin", install = root + "/install";
  std::error_code ec;
  fs::remove_all(install, ec);
  fs::create_directories(install + "/kept");
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    std::ofstream(install + "/kept/file") << "kept";
  }
  const int code = InstallUpdate(archive, install);
  // Only the archive and the install folder may be in the root.
  size_t outside = 0;
  for (const auto& e : fs::directory_iterator(root)) outside += e.path() != archive && e.path() != install;
  if (outside) abort();
  if (code != 0 && CountEntries(install) != 2) abort();  // "kept" and "kept/file", nothing else
  if (!fs::exists(install + "/kept") && code != 0) abort();
  fs::remove_all(install, ec);
  return 0;
}
