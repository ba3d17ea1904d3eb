#include "online/async_krb5_wrapper.h"

#include <filesystem>

#include "base/assert.h"

namespace {

async_krb5_wrapper* Singleton = nullptr;

// The same escaping as the configuration file's name.
std::string Escape(const std::string& name) {
  static const char special[] = "%[]\\/=;,:*?\"<>|";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    bool escape = false;
    for (const char* s = special; *s; ++s) escape |= (c == static_cast<unsigned char>(*s));
    if (escape) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += char(c);
    }
  }
  return out;
}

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
  std::string base = directory_ + "/" + prefix_ + Escape(user_);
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
