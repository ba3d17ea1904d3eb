/*
 * Prepares everything a crash report needs while the process is still healthy, then writes the
 * report from the crashing thread. The constructor fills fixed buffers with names and header text
 * and installs the handlers last; a crash then goes from the static OnCrash through the
 * ActiveHandler pointer to WriteMinidumpWithException. That method asks the helper first if
 * client_ is set, writes in-process otherwise or when the request fails, and hands the outcome to
 * the callback. client_ is published after a completed handshake, so crash code sees no
 * half-registered client.
 */
#include "shell/crash_handler.h"

#include <atomic>
#include <cstring>

#include "platform/ipc.h"
#include "platform/platform.h"

namespace {

std::atomic<CrashHandler*> ActiveHandler{nullptr};

// Bounded concatenation that is safe in a signal handler.
void Append(char* out, size_t size, const char* text) {
  // With size 8 and 5 characters already held, at most 2 more are copied and the terminator lands
  // at index 7. A null text or a full buffer changes nothing, so over-long input is cut.
  size_t used = strnlen(out, size);
  if (!text || used + 1 >= size) return;
  size_t n = strnlen(text, size - used - 1);
  memcpy(out + used, text, n);
  out[used + n] = 0;
}

}  // namespace

CrashHandler::CrashHandler(const std::string& dump_folder, crash_dump_callback callback, void* context,
                           uint32_t handler_types, uint32_t dump_type, int helper_channel,
                           const crash_client_info_entry* client_info, uint32_t client_info_count)
    : callback_(callback), context_(context) {
  // The result can be ignored: without a helper client_ stays null and reports are written
  // in-process.
  if (helper_channel >= 0) ConnectHelper(helper_channel, dump_type, client_info, client_info_count);
  // The in-process report's name is fixed now, since nothing may be computed at crash time; it is
  // also the fallback when the helper does not answer a dump request.
  Append(dump_folder_, sizeof dump_folder_, dump_folder.c_str());
  uint8_t bytes[16] = {};
  if (platform::SystemRandomBytes(bytes, sizeof bytes)) {
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
  }
  FormatDumpId(bytes, dump_id_);
  // The 600 bytes suffice even for the longest folder kept: 511 characters, a slash, a
  // 36-character id and ".dmp" make 552.
  Append(next_dump_path_, sizeof next_dump_path_, dump_folder_);
  Append(next_dump_path_, sizeof next_dump_path_, "/");
  Append(next_dump_path_, sizeof next_dump_path_, dump_id_);
  Append(next_dump_path_, sizeof next_dump_path_, ".dmp");
  for (uint32_t i = 0; client_info && i < client_info_count; ++i) {
    Append(header_, sizeof header_, client_info[i].name);
    Append(header_, sizeof header_, ": ");
    Append(header_, sizeof header_, client_info[i].value);
    Append(header_, sizeof header_, "\n");
  }
  // Installed after the buffers are filled, so a crash cannot meet a half-built path. With
  // handler_types 0 the object is never made active, and reports come from direct calls.
  if (handler_types) {
    previous_ = ActiveHandler.exchange(this);
    platform::InstallCrashHandlers(&CrashHandler::OnCrash);
  }
}

CrashHandler::~CrashHandler() {
  CrashHandler* self = this;
  // Succeeds when this handler is still the active one and puts its predecessor back; if a later
  // handler has taken over, that one stays.
  ActiveHandler.compare_exchange_strong(self, previous_);
  // With no handler left, a crash (or an abort during exit) takes the system's default path
  // instead of running a callback into state that is being torn down.
  if (!ActiveHandler.load()) platform::UninstallCrashHandlers();
}

// The channel is never left open on failure: it is closed here when a helper is already
// registered, and by the client's destructor when the handshake fails.
bool CrashHandler::ConnectHelper(int helper_channel, uint32_t dump_type, const crash_client_info_entry* client_info,
                                 uint32_t client_info_count) {
  if (helper_channel < 0) return false;
  if (owned_client_) {
    platform::CloseChannel(helper_channel);
    return false;
  }
  auto client = std::make_unique<CrashServerClient>(helper_channel, dump_type, client_info, client_info_count);
  if (!client->RegisterWithServer()) return false;
  owned_client_ = std::move(client);
  client_.store(owned_client_.get());
  return true;
}

void CrashHandler::SetLogFile(const std::string& path) {
  log_file_[0] = 0;
  Append(log_file_, sizeof log_file_, path.c_str());
}

void CrashHandler::OnCrash(const platform::crash_record& record) {
  CrashHandler* handler = ActiveHandler.load();
  if (handler) handler->WriteMinidumpWithException(&record, nullptr);
}

// The buffers are static, so they take no room on the crashing thread's stack. A null record skips
// the helper, whose request needs one. With a callback, its return value replaces the written flag
// as the result.
bool CrashHandler::WriteMinidumpWithException(const platform::crash_record* record,
                                              const crash_assertion_record* assertion) {
  static char folder[CRASH_TEXT_SIZE];
  static char id[CRASH_TEXT_SIZE];
  folder[0] = id[0] = 0;
  bool written = false;
  const char* where_folder = nullptr;
  const char* where_id = nullptr;
  CrashServerClient* client = client_.load();
  if (client && record && client->RequestCrashDump(*record, assertion, folder, id)) {
    written = true;
    // A helper's report still counts as written when its reply lacks the folder or the id, but the
    // callback then gets null for both.
    if (folder[0] && id[0]) {
      where_folder = folder;
      where_id = id;
    }
  } else {
    static char assertion_text[512];
    assertion_text[0] = 0;
    if (assertion && assertion->type) {
      Append(assertion_text, sizeof assertion_text, assertion->expression);
      Append(assertion_text, sizeof assertion_text, " in ");
      Append(assertion_text, sizeof assertion_text, assertion->function);
      Append(assertion_text, sizeof assertion_text, " at ");
      Append(assertion_text, sizeof assertion_text, assertion->file);
    }
    platform::crash_report_parts parts;
    parts.record = record;
    parts.header = header_;
    parts.assertion = assertion_text;
    parts.process_id = platform::CurrentProcessId();
    parts.maps_path = "/proc/self/maps";
    parts.log_path = log_file_[0] ? log_file_ : nullptr;
    parts.symbolise_frames = true;
    written = platform::WriteCrashReport(next_dump_path_, parts);
    if (written) {
      where_folder = dump_folder_;
      where_id = dump_id_;
    }
  }
  if (callback_) return callback_(where_folder, where_id, context_, record, assertion, written);
  return written;
}

bool CrashHandler::RequestUpload(const char* url, const char* log_file) {
  CrashServerClient* client = client_.load();
  if (!client || !url) return false;
  // The match is exact, and the scheme is checked too, so a configured address that is not https
  // is refused even when the url equals it. There is no in-process upload: without a registered
  // client the request fails.
  if (allowed_upload_endpoint_.empty() || allowed_upload_endpoint_.rfind("https://", 0) != 0 ||
      allowed_upload_endpoint_ != url)
    return false;
  return client->RequestUpload(url, log_file);
}
