// Sending crash reports to the crash collection server over HTTPS. The game asks for an upload
// only to the address it was configured with; the helper refuses anything but HTTPS, follows no
// redirect, caps what it sends and gives up after a time-out.
#pragma once

#include <cstdint>
#include <string>

struct crash_upload_options {
  std::string url;
  std::string ca_file;  // empty: the system's trusted certificates
  uint64_t max_bytes = 16u << 20;  // reports and log together
  long timeout_seconds = 60;
};

// Posts every report in dump_folder not sent before ("<id>.dmp"), with the tail of the log file,
// as one multipart form; sent reports are renamed "<id>.dmp.sent" so they go only once. True when
// the server took them or there was nothing to send; *log_line says what happened and where to.
bool UploadCrashReports(const crash_upload_options& options, const std::string& dump_folder,
                        const std::string& log_file, std::string* log_line);
