/*
 * Talks to a crash server over a message channel and converts the messages to and from fixed byte
 * layouts. A CrashServerClient first registers in a three-step handshake and stores the handles it
 * is given; dump and upload requests are refused until HasServerEvents says so. A dump request
 * carries a full copy of the crash record, and its reply names the folder and id of the dump. The
 * encode and decode functions come in pairs that must agree on each offset, and a decoder refuses
 * a message whose size or version differs.
 */
#include "shell/crash_client.h"

#include <cstring>

#include "platform/ipc.h"
#include "platform/platform.h"

namespace {

// Writes the lowest byte first whatever the machine's own order, and needs no alignment:
// 0x11223344 becomes 44 33 22 11. Get32 is the inverse.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// Copies a zero-terminated text into a field, cut to fit; the field stays zero-terminated.
void PutText(uint8_t* field, size_t size, const char* text) {
  // Clearing the whole field first supplies the terminating zero and keeps old buffer contents out
  // of the message. A null text leaves the field empty.
  memset(field, 0, size);
  if (!text) return;
  size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
}
// Copies the field whole, so out must hold size bytes. The last byte is forced to zero because
// received bytes need not contain a terminator.
void GetText(char* out, size_t size, const uint8_t* field) {
  memcpy(out, field, size);
  out[size - 1] = 0;
}

// Unlike PutText it leaves the bytes after the terminator alone. A null text gives an empty
// string; size must be at least 1.
void CopyCut(char* out, size_t size, const char* text) {
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

// Texts that don't fit are refused rather than cut, since a shortened URL or path would name
// something else. In that case, or for a null text, the message is returned before tag, process id
// and texts are set.
crash_client_message crash_client_message::Upload(uint64_t process_id, const char* url, const char* log_file) {
  crash_client_message m;
  if (!url || !log_file || strlen(url) >= CRASH_TEXT_SIZE || strlen(log_file) >= CRASH_TEXT_SIZE) return m;
  m.tag = CRASH_TAG_UPLOAD_REQUEST;
  m.process_id = process_id;
  memcpy(m.text1, url, strlen(url) + 1);
  memcpy(m.text2, log_file, strlen(log_file) + 1);
  return m;
}

// Layout: tag at 0, version at 4, ten 64-bit fields from 8 to 87, then two texts of
// CRASH_TEXT_SIZE bytes from 88. The order of the array is the order on the wire and must match
// the one in DecodeCrashMessage.
void EncodeCrashMessage(const crash_client_message& m, uint8_t out[CRASH_MESSAGE_SIZE]) {
  Put32(out + 0, m.tag);
  Put32(out + 4, m.version);
  const uint64_t fields[] = {m.process_id,          m.dump_type,           m.thread_id_address,
                             m.record_address,      m.assertion_address,   m.client_info_address,
                             m.client_info_count,   m.dump_request_handle, m.dump_generated_handle,
                             m.server_alive_handle};
  for (size_t i = 0; i < 10; ++i) Put64(out + 8 + 8 * i, fields[i]);
  PutText(out + 88, CRASH_TEXT_SIZE, m.text1);
  PutText(out + 88 + CRASH_TEXT_SIZE, CRASH_TEXT_SIZE, m.text2);
}

// Checks the size before reading the version, so a short message is never read past its end. The
// tag is left to the caller to check. On false, m is unchanged.
bool DecodeCrashMessage(const uint8_t* data, size_t size, crash_client_message* m) {
  if (!data || size != CRASH_MESSAGE_SIZE || Get32(data + 4) != CRASH_MESSAGE_VERSION) return false;
  m->tag = Get32(data);
  m->version = Get32(data + 4);
  uint64_t* fields[] = {&m->process_id,          &m->dump_type,           &m->thread_id_address,
                        &m->record_address,      &m->assertion_address,   &m->client_info_address,
                        &m->client_info_count,   &m->dump_request_handle, &m->dump_generated_handle,
                        &m->server_alive_handle};
  for (size_t i = 0; i < 10; ++i) *fields[i] = Get64(data + 8 + 8 * i);
  GetText(m->text1, CRASH_TEXT_SIZE, data + 88);
  GetText(m->text2, CRASH_TEXT_SIZE, data + 88 + CRASH_TEXT_SIZE);
  return true;
}

// The offsets leave room for 24 registers (48 to 239), 64 frames (240 to 751) and a reason of 256
// bytes (752 to 1007); the platform limits must not grow beyond that without moving what follows.
// The last field ends at 1400.
void EncodeDumpRequest(uint64_t process_id, const platform::crash_record& r, const crash_assertion_record* a,
                       uint8_t out[CRASH_DUMP_REQUEST_SIZE]) {
  memset(out, 0, CRASH_DUMP_REQUEST_SIZE);
  Put32(out + 0, CRASH_TAG_DUMP_REQUEST);
  Put32(out + 4, CRASH_MESSAGE_VERSION);
  Put64(out + 8, process_id);
  Put64(out + 16, r.thread_id);
  Put32(out + 24, uint32_t(r.signal));
  Put32(out + 28, uint32_t(r.code));
  Put64(out + 32, r.fault_address);
  // Counts are cut to the array sizes here, because the loops below read the record's arrays up to
  // them. The decoder refuses larger counts instead of cutting them.
  uint32_t registers = r.register_count < platform::CRASH_MAX_REGISTERS ? r.register_count : platform::CRASH_MAX_REGISTERS;
  uint32_t frames = r.frame_count < platform::CRASH_MAX_FRAMES ? r.frame_count : platform::CRASH_MAX_FRAMES;
  Put32(out + 40, registers);
  Put32(out + 44, frames);
  for (uint32_t i = 0; i < registers; ++i) Put64(out + 48 + 8 * i, r.registers[i]);
  for (uint32_t i = 0; i < frames; ++i) Put64(out + 240 + 8 * i, r.frames[i]);
  PutText(out + 752, platform::CRASH_REASON_SIZE, r.reason);
  if (a) {
    PutText(out + 1008, 128, a->expression);
    PutText(out + 1136, 128, a->function);
    PutText(out + 1264, 128, a->file);
    Put32(out + 1392, a->line);
    Put32(out + 1396, a->type);
  }
}

bool DecodeDumpRequest(const uint8_t* data, size_t size, uint64_t* process_id, platform::crash_record* r,
                       crash_assertion_record* a) {
  if (!data || size != CRASH_DUMP_REQUEST_SIZE || Get32(data) != CRASH_TAG_DUMP_REQUEST ||
      Get32(data + 4) != CRASH_MESSAGE_VERSION)
    return false;
  // Both counts come from the message and bound the loops below, so they are checked before any
  // output is written.
  uint32_t registers = Get32(data + 40), frames = Get32(data + 44);
  if (registers > platform::CRASH_MAX_REGISTERS || frames > platform::CRASH_MAX_FRAMES) return false;
  *r = platform::crash_record();
  *process_id = Get64(data + 8);
  r->thread_id = Get64(data + 16);
  r->signal = int32_t(Get32(data + 24));
  r->code = int32_t(Get32(data + 28));
  r->fault_address = Get64(data + 32);
  r->register_count = registers;
  r->frame_count = frames;
  for (uint32_t i = 0; i < registers; ++i) r->registers[i] = Get64(data + 48 + 8 * i);
  for (uint32_t i = 0; i < frames; ++i) r->frames[i] = Get64(data + 240 + 8 * i);
  GetText(r->reason, platform::CRASH_REASON_SIZE, data + 752);
  *a = crash_assertion_record();
  GetText(a->expression, 128, data + 1008);
  GetText(a->function, 128, data + 1136);
  GetText(a->file, 128, data + 1264);
  a->line = Get32(data + 1392);
  a->type = Get32(data + 1396);
  return true;
}

// Writes 32 hex digits, four dashes and a zero, so out needs 37 bytes. Bytes 78 56 34 12 at the
// start become "12345678", and the groups have 8, 4, 4, 4 and 12 digits.
void FormatDumpId(const uint8_t b[16], char* out) {
  static const char hex[] = "0123456789abcdef";
  // Byte order of the text: the 32-bit and two 16-bit fields little-endian, then bytes 8..15.
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  int k = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[k++] = '-';
    out[k++] = hex[b[order[i]] >> 4];
    out[k++] = hex[b[order[i]] & 0xF];
  }
  out[k] = 0;
}

// The client takes over the channel and closes it in its destructor. The info entries are not
// copied, so they must outlive the client; a null info forces the count to 0.
CrashServerClient::CrashServerClient(int channel, uint32_t dump_type, const crash_client_info_entry* info,
                                     uint32_t info_count)
    : channel_(channel), dump_type_(dump_type), info_(info), info_count_(info ? info_count : 0) {}

CrashServerClient::~CrashServerClient() { platform::CloseChannel(channel_); }

// Sends the request, waits for the reply and acknowledges it. The members are set only after the
// acknowledgement has gone out, so a failure at any step leaves them as they were.
bool CrashServerClient::RegisterWithServer(int timeout_ms) {
  if (channel_ < 0) return false;
  crash_client_message request;
  request.tag = CRASH_TAG_REGISTRATION_REQUEST;
  request.process_id = uint64_t(platform::CurrentProcessId());
  request.dump_type = dump_type_;
  // These are addresses of members that RequestCrashDump fills later, so the object has to stay
  // where it is once registered.
  request.thread_id_address = uint64_t(uintptr_t(&crashing_thread_id_));
  request.record_address = uint64_t(uintptr_t(&crash_record_));
  request.assertion_address = uint64_t(uintptr_t(&assertion_));
  request.client_info_address = uint64_t(uintptr_t(info_));
  request.client_info_count = info_count_;
  size_t used = 0;
  for (uint32_t i = 0; i < info_count_; ++i) {
    // Each entry becomes "name=value" and a line break: lengths 3 and 5 take 10 bytes. The test
    // below leaves at least one byte for the final zero and stops at the first entry that doesn't
    // fit. The loop writes no zero itself, so text1 must start out cleared.
    size_t n = strnlen(info_[i].name, 64), v = strnlen(info_[i].value, 64);
    if (used + n + v + 2 >= CRASH_TEXT_SIZE) break;
    memcpy(request.text1 + used, info_[i].name, n);
    used += n;
    request.text1[used++] = '=';
    memcpy(request.text1 + used, info_[i].value, v);
    used += v;
    request.text1[used++] = '\n';
  }
  uint8_t bytes[CRASH_MESSAGE_SIZE];
  EncodeCrashMessage(request, bytes);
  if (!platform::SendMessageOn(channel_, bytes, sizeof bytes)) return false;

  // One byte larger than a valid message, so an overlong one that fills the buffer fails the exact
  // size check in DecodeCrashMessage.
  uint8_t answer[CRASH_MESSAGE_SIZE + 1];
  long n = platform::ReceiveMessageOn(channel_, answer, sizeof answer, timeout_ms);
  crash_client_message reply;
  if (n <= 0 || !DecodeCrashMessage(answer, size_t(n), &reply)) return false;
  if (reply.tag != CRASH_TAG_REGISTRATION_REPLY || reply.process_id == 0 || !reply.dump_request_handle ||
      !reply.dump_generated_handle || !reply.server_alive_handle)
    return false;

  crash_client_message ack;
  ack.tag = CRASH_TAG_REGISTRATION_ACK;
  EncodeCrashMessage(ack, bytes);
  if (!platform::SendMessageOn(channel_, bytes, sizeof bytes)) return false;
  dump_request_handle_ = reply.dump_request_handle;
  dump_generated_handle_ = reply.dump_generated_handle;
  server_alive_handle_ = reply.server_alive_handle;
  server_process_id_ = reply.process_id;
  return true;
}

bool CrashServerClient::RequestCrashDump(const platform::crash_record& record, const crash_assertion_record* assertion,
                                         char* folder, char* id) {
  if (!HasServerEvents()) return false;
  // Filled before anything is sent, because registration gave the server the addresses of these
  // members.
  crashing_thread_id_ = record.thread_id;
  crash_record_ = &record;
  if (assertion)
    assertion_ = *assertion;
  else
    assertion_ = crash_assertion_record();

  // The large buffers are static to spare the crashing thread's stack, so only one call may run at
  // a time.
  static uint8_t request[CRASH_DUMP_REQUEST_SIZE];
  EncodeDumpRequest(uint64_t(platform::CurrentProcessId()), record, assertion, request);
  if (!platform::SendMessageOn(channel_, request, sizeof request)) return false;

  static uint8_t answer[CRASH_MESSAGE_SIZE + 1];
  for (;;) {
    // The time limit applies to each message, so skipped messages lengthen the total wait.
    long n = platform::ReceiveMessageOn(channel_, answer, sizeof answer, DUMP_WAIT_MS);
    if (n <= 0) return false;  // time-out, or the server went away
    static crash_client_message reply;
    // Messages of another size or version are skipped, among them the 4-byte answer to an upload.
    if (!DecodeCrashMessage(answer, size_t(n), &reply)) continue;
    if (reply.tag != CRASH_TAG_DUMP_REPLY) continue;  // a late upload answer, say
    // In a dump reply this field is a result code, with 1 for success, and the two texts hold
    // folder and id. The caller's buffers need CRASH_TEXT_SIZE bytes each; either may be null.
    if (reply.dump_generated_handle != 1) return false;
    if (folder) CopyCut(folder, CRASH_TEXT_SIZE, reply.text1);
    if (id) CopyCut(id, CRASH_TEXT_SIZE, reply.text2);
    return true;
  }
}

bool CrashServerClient::RequestUpload(const char* url, const char* log_file) {
  if (!HasServerEvents()) return false;
  crash_client_message m = crash_client_message::Upload(uint64_t(platform::CurrentProcessId()), url, log_file);
  uint8_t bytes[CRASH_MESSAGE_SIZE];
  EncodeCrashMessage(m, bytes);
  if (!platform::SendMessageOn(channel_, bytes, sizeof bytes)) return false;
  // Success is judged by length alone: an answer of exactly 4 bytes within five seconds. The
  // buffer is larger so that a longer answer isn't cut to 4.
  uint8_t answer[8];
  long n = platform::ReceiveMessageOn(channel_, answer, sizeof answer, 5000);
  return n == 4;
}
