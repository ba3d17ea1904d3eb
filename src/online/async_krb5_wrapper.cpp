#include "online/async_krb5_wrapper.h"

#include <filesystem>

#include "base/assert.h"
#include "shell/data_directory.h"

namespace {

async_krb5_wrapper* Singleton = nullptr;

}  // namespace

bool async_krb5_wrapper::Initialize() {
  ASSERT(!Singleton);
  if (!Singleton) Singleton = new async_krb5_wrapper();
  return Singleton != nullptr;
}

async_krb5_wrapper* async_krb5_wrapper::Get() {
  ASSERT(Singleton);
  return Singleton;
}

void async_krb5_wrapper::Shutdown() {
  delete Singleton;
  Singleton = nullptr;
}

void async_krb5_wrapper::SetClientDirectory(const char* directory, const char* prefix) {
  directory_ = directory ? directory : "";
  prefix_ = prefix ? prefix : "";
  RebuildFilenames();
}

void async_krb5_wrapper::SetUsername(const char* name) {
  std::string n = name ? name : "";
  if (n == user_) return;
  user_ = n;
  RebuildFilenames();
}

void async_krb5_wrapper::RebuildFilenames() {
  std::string base = directory_ + "/" + prefix_ + EscapeUserName(user_);
  keytab_ = base + ".keytab";
  ccache_ = base + ".ccache";
}

void async_krb5_wrapper::DeleteAllCredentials() {
  ASSERT(!directory_.empty());
  if (directory_.empty() || prefix_.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory_, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file(ec) && name.rfind(prefix_, 0) == 0 && (ext == ".keytab" || ext == ".ccache"))
      fs::remove(entry.path(), ec);
  }
}
