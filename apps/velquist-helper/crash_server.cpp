// The two channels the game hands the helper: the log channel (first message the log file's full
// name, then one message per log line: a u16 little-endian length and the text) and the crash
// channel (registration, dump requests, upload requests). The helper greets on the log channel so
// the game knows it is alive; the game waits for that greeting a short while and otherwise keeps
// its own log file.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#include "crash_upload.h"
#include "helper.h"
#include "platform/crash.h"
#include "platform/durable_file.h"
#include "platform/ipc.h"
#include "platform/platform.h"
#include "shell/crash_client.h"

namespace {

constexpr size_t KeptLogLines = 40;

// A termination request (logout, shutdown) lets the helper write what the game has sent so far.
volatile std::sig_atomic_t StopRequested = 0;
void OnStopRequest(int) { StopRequested = 1; }

struct server_state {
  helper_options options;
  FILE* log = nullptr;
  std::string log_name;
  std::deque<std::string> last_lines;
  std::string header;  // "name: value" lines from the registration
  bool registered = false;
};

void WriteLogText(server_state& s, const char* text, size_t size) {
  if (s.log) {
    fwrite(text, 1, size, s.log);
    fflush(s.log);
  }
  s.last_lines.emplace_back(text, size);
  if (s.last_lines.size() > KeptLogLines) s.last_lines.pop_front();
}

// The helper's own lines carry the same time stamp as the game's; frame 0 marks them as not from
// a frame.
void HelperLog(server_state& s, const std::string& text) {
  char stamp[64];
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y/%m/%d-%H:%M:%S", &local);
  std::string line = std::string(stamp) + "-0: velquist-helper: " + text + "\n";
  WriteLogText(s, line.data(), line.size());
}

void OnLogMessage(server_state& s, const uint8_t* data, long size) {
  if (size < 2) return;
  size_t length = size_t(data[0]) | size_t(data[1]) << 8;
  if (length > size_t(size) - 2) length = size_t(size) - 2;  // a short message: take what came
  const char* text = reinterpret_cast<const char*>(data + 2);
  if (!s.log && s.log_name.empty()) {
    s.log_name.assign(text, length);
    s.log = platform::OpenFileForAppending(s.log_name.c_str());  // never through a planted link
    if (!s.log) fprintf(stderr, "velquist-helper: cannot append to log file \"%s\"\n", s.log_name.c_str());
    return;
  }
  WriteLogText(s, text, length);
}

void Reply(server_state& s, const crash_client_message& m) {
  uint8_t bytes[CRASH_MESSAGE_SIZE];
  EncodeCrashMessage(m, bytes);
  platform::SendMessageOn(s.options.crash_channel, bytes, sizeof bytes);
}

void OnDumpRequest(server_state& s, const uint8_t* data, long size) {
  uint64_t pid = 0;
  static platform::crash_record record;
  crash_assertion_record assertion;
  crash_client_message reply;
  reply.tag = CRASH_TAG_DUMP_REPLY;
  reply.process_id = uint64_t(platform::CurrentProcessId());
  if (!s.registered || !DecodeDumpRequest(data, size_t(size), &pid, &record, &assertion)) {
    Reply(s, reply);
    return;
  }
  uint8_t bytes[16] = {};
  platform::SystemRandomBytes(bytes, sizeof bytes);
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
  char id[40];
  FormatDumpId(bytes, id);
  std::string path = s.options.dump_folder + "/" + id + ".dmp";
  std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  std::string tail;
  for (const auto& line : s.last_lines) tail += line;
  std::string assertion_text;
  if (assertion.type)
    assertion_text = std::string(assertion.expression) + " in " + assertion.function + " at " + assertion.file;

  platform::crash_report_parts parts;
  parts.record = &record;
  parts.header = s.header.c_str();
  parts.assertion = assertion_text.c_str();
  parts.process_id = int(pid);
  parts.maps_path = maps.c_str();
  parts.log_text = tail.data();
  parts.log_text_size = tail.size();
  bool ok = !s.options.dump_folder.empty() && platform::WriteCrashReport(path.c_str(), parts);
  HelperLog(s, ok ? "crash report written to " + path : "could not write a crash report to " + path);
  if (ok) {
    reply.dump_generated_handle = 1;
    snprintf(reply.text1, sizeof reply.text1, "%s", s.options.dump_folder.c_str());
    snprintf(reply.text2, sizeof reply.text2, "%s", id);
  }
  Reply(s, reply);
}

void OnCrashMessage(server_state& s, const uint8_t* data, long size) {
  if (size == long(CRASH_DUMP_REQUEST_SIZE)) {
    OnDumpRequest(s, data, size);
    return;
  }
  crash_client_message m;
  if (!DecodeCrashMessage(data, size_t(size), &m)) return;
  switch (m.tag) {
    case CRASH_TAG_REGISTRATION_REQUEST: {
      s.header.clear();
      for (const char* p = m.text1; *p; ++p) s.header += (*p == '=') ? std::string(": ") : std::string(1, *p);
      crash_client_message reply;
      reply.tag = CRASH_TAG_REGISTRATION_REPLY;
      reply.process_id = uint64_t(platform::CurrentProcessId());
      // Tokens in place of event handles: the channel itself carries the events.
      reply.dump_request_handle = 1;
      reply.dump_generated_handle = 2;
      reply.server_alive_handle = 3;
      Reply(s, reply);
      break;
    }
    case CRASH_TAG_REGISTRATION_ACK: s.registered = true; break;
    case CRASH_TAG_UPLOAD_REQUEST: {
      // The game sends only the address it was configured with; so does the helper.
      crash_upload_options upload;
      upload.url = m.text1;
      std::string line = "crash reports not uploaded: \"" + upload.url + "\" is not the configured address";
      const bool allowed = s.options.upload_url.empty() || s.options.upload_url == upload.url;
      const bool sent = allowed && UploadCrashReports(upload, s.options.dump_folder, m.text2, &line);
      HelperLog(s, line);
      uint8_t answer[4] = {sent ? uint8_t(1) : uint8_t(0), 0, 0, 0};
      platform::SendMessageOn(s.options.crash_channel, answer, sizeof answer);
      break;
    }
    default: break;
  }
}

}  // namespace

int RunCrashServer(const helper_options& options) {
  server_state s;
  s.options = options;
  std::signal(SIGTERM, OnStopRequest);
  std::signal(SIGINT, SIG_IGN);  // the game decides when its helper ends
  std::signal(SIGHUP, SIG_IGN);
  static const char greeting[] = "velquist-helper ready";
  if (options.log_channel >= 0) platform::SendMessageOn(options.log_channel, greeting, sizeof greeting - 1);

  int channels[2] = {options.log_channel, options.crash_channel};
  static uint8_t buffer[64 * 1024];
  while (channels[0] >= 0 || channels[1] >= 0) {
    if (StopRequested) {
      long n;
      while (channels[0] >= 0 && (n = platform::ReceiveMessageOn(channels[0], buffer, sizeof buffer, 0)) > 0)
        OnLogMessage(s, buffer, n);
      break;
    }
    int ready = platform::WaitForChannels(channels, 2, 250);
    if (ready < 0) continue;
    long n = platform::ReceiveMessageOn(channels[ready], buffer, sizeof buffer, 0);
    if (n == platform::RECEIVE_TIMED_OUT) continue;
    if (n <= 0) {
      platform::CloseChannel(channels[ready]);
      channels[ready] = -1;
      continue;
    }
    if (ready == 0)
      OnLogMessage(s, buffer, n);
    else
      OnCrashMessage(s, buffer, n);
  }
  if (s.log) fclose(s.log);
  return 0;
}
