// The helper installs only what the release key signed. The game checked the download already, but
// the file has sat in the shared temporary folder since, so the helper copies it into a folder of
// its own first and checks and unpacks that copy: what was checked is what gets installed.
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "helper.h"

namespace fs = std::filesystem;

namespace {

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool KeyIsSet(const update_key& key) {
  for (uint8_t b : key)
    if (b) return true;
  return false;
}

}  // namespace

int InstallSignedUpdate(const std::string& archive, const std::string& install_folder, const update_key& key) {
  if (sodium_init() < 0) {
    fprintf(stderr, "velquist-helper: the signature library could not start\n");
    return 8;
  }
  if (!KeyIsSet(key)) {
    fprintf(stderr, "velquist-helper: no release key is built in, so no update can be trusted\n");
    return 8;
  }
  std::string body, signature;
  if (!ReadAll(archive, body)) {
    fprintf(stderr, "velquist-helper: cannot read the update \"%s\"\n", archive.c_str());
    return 4;
  }
  if (!ReadAll(archive + ".sig", signature) || signature.size() != crypto_sign_BYTES) {
    fprintf(stderr, "velquist-helper: the update \"%s\" has no valid signature beside it; not installed\n",
            archive.c_str());
    return 8;
  }
  if (crypto_sign_verify_detached(reinterpret_cast<const uint8_t*>(signature.data()),
                                  reinterpret_cast<const uint8_t*>(body.data()), body.size(), key.data()) != 0) {
    fprintf(stderr, "velquist-helper: the update's signature does not match the release key; not installed\n");
    return 8;
  }
  // The verified bytes, not the file by name again, go to the installer.
  std::string folder = (fs::temp_directory_path() / "velquist-install-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    fprintf(stderr, "velquist-helper: cannot make a private folder for the update\n");
    return 3;
  }
  const std::string copy = folder + "/update";
  int result;
  {
    std::ofstream out(copy, std::ios::binary);
    out.write(body.data(), std::streamsize(body.size()));
    result = out.good() ? 0 : 3;
  }
  if (result == 0) result = InstallUpdate(copy, install_folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
