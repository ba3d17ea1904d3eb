// The game's side of the helper's crash server: registration at start-up, a dump request from the
// crashing thread, and an upload request. The messages travel on the crash channel that the
// helper inherited when it was started, so no other process can pose as the server.
//
// Every field that once held a 32-bit address or handle is 64 bits wide here, and the message
// carries a version. The server no longer reads the game's memory: the dump request carries the
// crash record itself (signal, registers, backtrace) and the assertion record, and the reply says
// where the report went.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crash.h"

constexpr uint32_t CRASH_MESSAGE_VERSION = 1;
constexpr size_t CRASH_TEXT_SIZE = 512;
constexpr size_t CRASH_MESSAGE_SIZE = 88 + 2 * CRASH_TEXT_SIZE;  // 1112 bytes

enum crash_message_tag : uint32_t {
  CRASH_TAG_NONE = 0,
  CRASH_TAG_REGISTRATION_REQUEST = 1,
  CRASH_TAG_REGISTRATION_REPLY = 2,
  CRASH_TAG_REGISTRATION_ACK = 3,
  CRASH_TAG_UPLOAD_REQUEST = 4,
  CRASH_TAG_DUMP_REQUEST = 5,
  CRASH_TAG_DUMP_REPLY = 6,
};

// Little-endian on the wire:
//   0 tag u32, 4 version u32, 8 process id u64, 16 dump type u64, 24 crashing-thread-id field
//   address u64, 32 crash-record field address u64, 40 assertion-record address u64, 48 client
//   info address u64, 56 client info count u64, 64 dump-request handle u64, 72 dump-generated
//   handle u64, 80 server-alive handle u64, 88 first text [512], 600 second text [512].
// Registration request: first text is the client info, one "name=value\n" per entry.
// Dump reply: dump-generated handle 1 when a report was written; texts: folder and id.
// Upload request: texts: upload address and log file.
struct crash_client_message {
  uint32_t tag = CRASH_TAG_NONE;
  uint32_t version = CRASH_MESSAGE_VERSION;
  uint64_t process_id = 0;
  uint64_t dump_type = 0;
  uint64_t thread_id_address = 0;
  uint64_t record_address = 0;
  uint64_t assertion_address = 0;
  uint64_t client_info_address = 0;
  uint64_t client_info_count = 0;
  uint64_t dump_request_handle = 0;
  uint64_t dump_generated_handle = 0;
  uint64_t server_alive_handle = 0;
  char text1[CRASH_TEXT_SIZE] = {};
  char text2[CRASH_TEXT_SIZE] = {};

  // Tag 4 with both texts, or tag 0 with both texts empty when either does not fit.
  static crash_client_message Upload(uint64_t process_id, const char* url, const char* log_file);
};

void EncodeCrashMessage(const crash_client_message& message, uint8_t out[CRASH_MESSAGE_SIZE]);
// False for a message of another size or version; texts always come out zero-terminated.
bool DecodeCrashMessage(const uint8_t* data, size_t size, crash_client_message* message);

// An assertion record (type 1 invalid parameter, 2 pure virtual call), texts in UTF-8.
struct crash_assertion_record {
  char expression[128] = {};
  char function[128] = {};
  char file[128] = {};
  uint32_t line = 0;
  uint32_t type = 0;
};

struct crash_client_info_entry {
  char name[64];
  char value[64];
};

// Dump request: 0 tag u32 (5), 4 version u32, 8 process id u64, 16 thread id u64, 24 signal i32,
// 28 code i32, 32 fault address u64, 40 register count u32, 44 frame count u32, 48 registers
// [24] u64, 240 frames [64] u64, 752 reason [256], 1008 assertion: expression [128], function
// [128], file [128], line u32, type u32; 1400 bytes.
constexpr size_t CRASH_DUMP_REQUEST_SIZE = 1400;
void EncodeDumpRequest(uint64_t process_id, const platform::crash_record& record,
                       const crash_assertion_record* assertion, uint8_t out[CRASH_DUMP_REQUEST_SIZE]);
bool DecodeDumpRequest(const uint8_t* data, size_t size, uint64_t* process_id, platform::crash_record* record,
                       crash_assertion_record* assertion);

// A dump id from 16 bytes: "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", the first three
// fields read little-endian. `out` holds at least 37 bytes.
void FormatDumpId(const uint8_t bytes[16], char* out);

class CrashServerClient {
 public:
  // Takes over the channel (closed by the destructor).
  CrashServerClient(int channel, uint32_t dump_type, const crash_client_info_entry* info, uint32_t info_count);
  ~CrashServerClient();
  CrashServerClient(const CrashServerClient&) = delete;
  CrashServerClient& operator=(const CrashServerClient&) = delete;

  // The handshake; false leaves the client unregistered. Waits at most timeout_ms for the reply.
  bool RegisterWithServer(int timeout_ms = 2000);
  bool HasServerEvents() const { return dump_request_handle_ != 0; }

  // From the crashing thread (async-signal-safe): asks the server for a report and waits up to
  // 15 s; true only when the server says it wrote one. folder and id (512 bytes each, or null)
  // receive where it went.
  bool RequestCrashDump(const platform::crash_record& record, const crash_assertion_record* assertion,
                        char* folder, char* id);

  bool RequestUpload(const char* url, const char* log_file);

  static constexpr int DUMP_WAIT_MS = 15000;

 private:
  int channel_;
  uint32_t dump_type_;
  const crash_client_info_entry* info_;
  uint32_t info_count_;
  uint64_t dump_request_handle_ = 0;
  uint64_t dump_generated_handle_ = 0;
  uint64_t server_alive_handle_ = 0;
  uint64_t server_process_id_ = 0;
  // The fields the registration names by address.
  uint64_t crashing_thread_id_ = 0;
  const platform::crash_record* crash_record_ = nullptr;
  crash_assertion_record assertion_{};
};
