// The client update: the lobby announces a newer client (file name, HTTP host and path, MD5 digest,
// size); the game asks for it; the file is fetched over HTTP on its own thread into a new file in
// the temporary folder and checked; the game polls the state and, once ready, has the helper
// install it.
//
// Nothing downloaded is trusted on the lobby's word alone. Beside the archive the server serves
// "<path>.sig": a detached Ed25519 signature (64 raw bytes, libsodium's crypto_sign_detached /
// RFC 8032) of the whole archive, made with the release key whose public half is built into the
// game (update_key.h). The archive is ready only when its size stays within the announced size,
// its MD5 digest matches the announcement and its signature verifies; anything else is a failure
// and the file is deleted. The signature is kept beside the download as "<file>.sig" so the file
// can be checked again right before it is installed (the temporary folder is writable by others).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "online/lobby_protocol.h"

namespace lobby {

enum update_state : int {
  NOT_UPDATING = 0,
  WAITING_TO_DOWNLOAD = 1,
  UPDATE_DOWNLOADING = 2,
  UPDATE_CHECKING = 3,
  UPDATE_READY = 4,
  UPDATE_FAILURE = 5,
};

using update_public_key = std::array<uint8_t, 32>;

// Announced texts longer than this are refused (they are fixed 256-byte fields on the other side).
constexpr size_t UPDATE_TEXT_MAX = 255;

// The file name the download gets in the temporary folder: the announced name's last path step,
// with every byte outside [A-Za-z0-9._-] replaced by '_' and leading dots dropped; "update" when
// nothing is left.
std::string SanitizeUpdateName(const std::string& announced);

// The announced host: a name or address, optionally followed by ":port" (1-65535); *port is 0
// without one. False for anything else (the lobby checks its setting with the same rules).
bool ParseUpdateHost(const std::string& text, std::string* host, uint16_t* port);

// The announced request path: absolute, printable, without blanks, fragments or backslashes.
bool IsUpdatePath(const std::string& path);

// Whether 32 hexadecimal digits (either case) spell this 16-byte digest, high half first.
bool DigestMatchesHex(const uint8_t digest[16], const std::array<char, 32>& hex);

// Checks a file against its detached signature file with the given key. False with a reason in
// *error when the key is unset, the signature file is not 64 bytes, or the signature is wrong.
bool VerifyUpdateSignature(const std::string& file, const std::string& signature_file,
                           const update_public_key& key, std::string* error);

// The release key built into the game.
const update_public_key& ReleaseUpdateKey();

class UpdateDownload {
 public:
  UpdateDownload();
  ~UpdateDownload();  // stops a running download and deletes its partial file
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  // Settings; the defaults are the key trusted for the program's folder (update_trust.h) and port 80,
  // which an announced "host:port" overrides.
  void SetPublicKey(const update_public_key& key) { key_ = key; }
  void SetPort(uint16_t port) { port_ = port; }
  void SetTemporaryFolder(const std::string& folder) { temporary_folder_ = folder; }

  // Message 22. Taken only while NOT_UPDATING or WAITING_TO_DOWNLOAD (a later announcement replaces
  // an earlier one); during a download, a check or with a result pending it is logged and skipped.
  // An announcement with an unusable name, host or path, an over-long text or a size of 0 is
  // refused and logged; the host may end in ":port". True when taken.
  bool Announce(const update_notice_message& notice);

  // Starts the download; only in WAITING_TO_DOWNLOAD. False (and UPDATE_FAILURE) when the file in
  // the temporary folder cannot be made.
  bool StartUpdating();

  // Back to NOT_UPDATING after a failure, so that a new announcement can be taken.
  bool ClearFailedUpdate();

  // An update downloaded in an earlier run (its path from the configuration): READY only when the
  // file still verifies against the signature kept beside it; otherwise NOT_UPDATING.
  bool AdoptDownloaded(const std::string& path);

  // Checks the ready file again (signature and size) right before it is installed.
  bool VerifyReady(std::string* error) const;

  update_state State() const { return static_cast<update_state>(state_.load()); }
  // Progress, safe to read from the main thread while the download runs.
  uint64_t Received() const { return received_.load(); }
  uint32_t Total() const { return size_; }
  // Whole-percent progress, 0 while the total is unknown (0), never above 100.
  int PercentComplete() const;
  std::string FullPath() const;
  std::string Name() const { return name_; }
  // Why the last download failed ("" when it did not).
  std::string FailureText() const;

  // Waits for a running download thread to finish (for tests and shutdown).
  void Join();

 private:
  void Run();
  bool Fetch(const std::string& url, const std::string& file, uint64_t cap, long* status,
             std::string* error);
  void Fail(const std::string& why);

  update_public_key key_;
  uint16_t port_ = 80;
  std::string temporary_folder_;

  std::string name_, host_, path_;
  uint16_t announced_port_ = 0;
  std::array<char, 32> md5_{};
  uint32_t size_ = 0;

  std::atomic<int> state_{NOT_UPDATING};
  std::atomic<uint64_t> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;  // guards full_path_ and failure_
  std::string full_path_;
  std::string failure_;
};

}  // namespace lobby
