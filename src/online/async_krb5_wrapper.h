// The Kerberos wrapper as start-up and shutdown use it: one object, made and destroyed on the main
// thread, that knows the folder and the file names of the current user's credentials.
#pragma once

#include <string>

class async_krb5_wrapper {
 public:
  // Makes the one wrapper; true when it exists afterwards.
  static bool Initialize();
  // The wrapper, or null before Initialize and after Shutdown.
  static async_krb5_wrapper* Get();
  static void Shutdown();

  // Folder and file prefix of the credential files: <directory>/<prefix><escaped user>.keytab
  // and .ccache.
  void SetClientDirectory(const char* directory, const char* prefix);
  void SetUsername(const char* name);
  // Deletes this program's credential files (those named with the prefix) in the client folder;
  // other Kerberos files in a shared folder are left alone.
  void DeleteAllCredentials();

  const std::string& KeytabFilename() const { return keytab_; }
  const std::string& CacheFilename() const { return ccache_; }

 private:
  void RebuildFilenames();

  std::string directory_;
  std::string prefix_;
  std::string user_;
  std::string keytab_;
  std::string ccache_;
};
