// The crash handler: when the game crashes (a fatal signal, an uncaught exception, a pure virtual
// call) a report is written and the shell's callback told. With the helper's crash server
// registered the helper writes the report while the crashing thread waits; without it, or when
// the helper does not answer, the crashing process writes the report itself into the dump
// folder. Either way a crash leaves one report, mode 0600, and the process ends by the signal
// (so its exit status is never 0).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/crash_client.h"

// Handler kinds (kept for the callers' sake; on this system they come as one set).
constexpr uint32_t CRASH_HANDLER_EXCEPTION = 1;
constexpr uint32_t CRASH_HANDLER_INVALID_PARAMETER = 2;
constexpr uint32_t CRASH_HANDLER_PURECALL = 4;
constexpr uint32_t CRASH_HANDLER_ALL = 7;

// Called after every report attempt, from the crashing thread, so it must be async-signal-safe.
// dump_folder and dump_id name the report; both are null when nobody knows where it went.
using crash_dump_callback = bool (*)(const char* dump_folder, const char* dump_id, void* context,
                                     const platform::crash_record* record, const crash_assertion_record* assertion,
                                     bool succeeded);

class CrashHandler {
 public:
  // helper_channel: the crash channel to the helper, or -1; the handler owns it from here on.
  CrashHandler(const std::string& dump_folder, crash_dump_callback callback, void* context, uint32_t handler_types,
               uint32_t dump_type, int helper_channel, const crash_client_info_entry* client_info,
               uint32_t client_info_count);
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // Registers with the helper's crash server over helper_channel (owned from here on); reports are
  // written in-process until then, and for good when the helper does not answer. True when it did.
  // A handler already registered keeps its helper and closes the channel.
  bool ConnectHelper(int helper_channel, uint32_t dump_type, const crash_client_info_entry* client_info,
                     uint32_t client_info_count);
  bool IsOutOfProcess() const { return client_.load() != nullptr; }
  // The report the next in-process attempt writes ("<folder>/<id>.dmp").
  const char* NextDumpPath() const { return next_dump_path_; }
  // The log file whose last lines an in-process report carries.
  void SetLogFile(const std::string& path);

  // One report attempt; async-signal-safe.
  bool WriteMinidumpWithException(const platform::crash_record* record, const crash_assertion_record* assertion);

  // Upload of the reports: only to the address the configuration allows (an https address,
  // equal to allowed_endpoint), never to one that merely arrived from the network.
  void SetAllowedUploadEndpoint(const std::string& endpoint) { allowed_upload_endpoint_ = endpoint; }
  bool RequestUpload(const char* url, const char* log_file);

 private:
  static void OnCrash(const platform::crash_record& record);

  std::unique_ptr<CrashServerClient> owned_client_;
  // What a crash on any thread reads; set once the registration is complete.
  std::atomic<CrashServerClient*> client_{nullptr};
  crash_dump_callback callback_;
  void* context_;
  char dump_folder_[512] = {};
  char dump_id_[64] = {};
  char next_dump_path_[600] = {};
  char log_file_[512] = {};
  char header_[256] = {};
  std::string allowed_upload_endpoint_;
  CrashHandler* previous_ = nullptr;
};
