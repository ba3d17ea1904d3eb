#include "shell/log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/assert.h"
#include "base/my_snprintf.h"
#include "platform/durable_file.h"
#include "shell/main_thread.h"
#include "shell/version.h"

std::string LogOutputFilename;

namespace {

std::atomic<assert_report_sender> ReportSender{nullptr};

// The report names the source file without its folders: the full path could carry the
// developer's home folder and user name to the server. The file comes last but for the line, so
// the last "File: " is the one (a message may contain the words too).
void StripSourceFolders(char* text) {
  char* file = nullptr;
  for (char* p = strstr(text, "File: "); p; p = strstr(p + 1, "File: ")) file = p;
  if (!file) return;
  file += 6;
  char* end = strstr(file, ", Line: ");
  if (!end) end = file + strlen(file);
  char* name = file;
  for (char* p = file; p < end; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  if (name != file) memmove(file, name, strlen(name) + 1);
}

}  // namespace

std::string MakeLogFileName(const std::string& logs_dir, const char* start_time_stamp) {
  char name[4096];
  my_snprintf(name, sizeof name, "%s/Velquist-%s-%s.log", logs_dir.c_str(), VersionText,
              start_time_stamp ? start_time_stamp : "");
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(name, ec);
  return ec ? std::string(name) : full.lexically_normal().string();
}

bool OpenLogFile(const std::string& logs_dir, const char* start_time_stamp) {
  LogOutputFilename = MakeLogFileName(logs_dir, start_time_stamp);
  // Never through a link planted at the name: the log would be appended to whatever it points at.
  FILE* LogOutput = platform::OpenFileForAppending(LogOutputFilename.c_str());
  if (!LogOutput)
    fprintf(stderr, "Velquist: cannot open the log file \"%s\": %s\n", LogOutputFilename.c_str(), strerror(errno));
  SetLogOutput(LogOutput);
  return LogOutput != nullptr;
}

void CloseLog() {
  FILE* file = GetLogOutput();
  SetLogOutput(nullptr);
  if (file) fclose(file);
  SetLogPipeWriter(nullptr);
}

void SetAssertReportSender(assert_report_sender sender) { ReportSender = sender; }

void AssertLogHook(const char* format, ...) {
  va_list args;
  if (IsMainThread()) {
    if (assert_report_sender send = ReportSender.load()) {
      // Stripped before the cut to 255 characters, so no piece of a path survives the cut.
      char text[2048];
      va_start(args, format);
      my_vsnprintf(text, sizeof text, format, args);
      va_end(args);
      StripSourceFolders(text);
      text[255] = 0;
      send(text);
    }
  }
  va_start(args, format);
  LogV(0, format, args);
  va_end(args);
}

std::vector<uint8_t> MakeLogPipeFirstMessage(const std::string& log_file_name) {
  const size_t len = log_file_name.size();
  ASSERT(len < 65536);
  if (len >= 65536) return {};
  std::vector<uint8_t> message(2 + len);
  message[0] = uint8_t(len & 0xFF);
  message[1] = uint8_t(len >> 8);
  memcpy(message.data() + 2, log_file_name.data(), len);
  return message;
}
