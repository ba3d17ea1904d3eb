/*
 * Gathers the crash reports still waiting in a folder, reads them into memory and posts them with
 * the tail of the log as one multipart form. The size cap is spent on reports first, in name
 * order, and the log gets what is left of it. Only after the server answers with a 2xx status are
 * the reports renamed, which takes them out of the next search; after an earlier failure they keep
 * their names and are found again. Each way out leaves one line for the caller's log.
 */
#include "crash_upload.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "online/curl_library.h"

namespace {

// The last `limit` bytes of a file at most: the end of a log says most about a crash.
bool ReadTail(const std::string& path, uint64_t limit, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = fseeko(f, 0, SEEK_END) == 0;
  const off_t size = ok ? ftello(f) : -1;
  ok = ok && size >= 0;
  // With a file of 100 bytes and a limit of 30, take is 30 and reading starts at byte 70; a file
  // shorter than the limit is read from byte 0.
  const uint64_t take = ok ? std::min<uint64_t>(uint64_t(size), limit) : 0;
  ok = ok && fseeko(f, off_t(uint64_t(size) - take), SEEK_SET) == 0;
  out->assign(take, '\0');
  ok = ok && (take == 0 || fread(out->data(), 1, take, f) == take);
  fclose(f);
  return ok;
}

// A file that can't be opened or measured counts as 0 bytes.
uint64_t FileSize(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  uint64_t size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) size = uint64_t(std::max<off_t>(ftello(f), 0));
  fclose(f);
  return size;
}

std::vector<std::string> PendingReports(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // The suffix must end the name, so "a.dmp.sent" is passed over, and a file called just ".dmp"
    // is too short to count.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes the choice of reports under the cap repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Without a write callback libcurl prints the answer to standard output. Returning the full byte
// count says all was consumed; a smaller number would abort the transfer.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool UploadCrashReports(const crash_upload_options& options, const std::string& dump_folder,
                        const std::string& log_file, std::string* log_line) {
  if (options.url.rfind("https://", 0) != 0) {
    *log_line = "crash reports not uploaded: \"" + options.url + "\" is not an https address";
    return false;
  }
  // Reports that would pass the cap stay in the folder for a later upload.
  std::vector<std::string> reports, contents;
  uint64_t total = 0;
  for (const std::string& name : PendingReports(dump_folder)) {
    const std::string path = dump_folder + "/" + name;
    const uint64_t size = FileSize(path);
    std::string bytes;
    // The total never passes max_bytes, so the subtraction can't wrap below zero. With a cap of 16
    // MiB and reports of 10, 8 and 5 MiB, the first and third go, the second is skipped, and 1 MiB
    // is left for the log.
    if (size > options.max_bytes - total || !ReadTail(path, size, &bytes)) continue;
    total += bytes.size();
    reports.push_back(name);
    contents.push_back(std::move(bytes));
  }
  if (reports.empty()) {
    *log_line = "no crash reports to upload to " + options.url;
    return true;
  }
  std::string log_tail;
  if (!log_file.empty()) ReadTail(log_file, options.max_bytes - total, &log_tail);

  std::string failure;
  if (!OpenCurl(&failure)) {
    *log_line = "crash reports not uploaded: " + failure;
    return false;
  }
  CURL* curl = Curl.curl_easy_init();
  if (!curl) {
    *log_line = "crash reports not uploaded: no HTTP client";
    return false;
  }
  curl_mime* form = Curl.curl_mime_init(curl);
  for (size_t i = 0; i < reports.size(); ++i) {
    curl_mimepart* part = Curl.curl_mime_addpart(form);
    Curl.curl_mime_name(part, "report");
    Curl.curl_mime_filename(part, reports[i].c_str());
    Curl.curl_mime_type(part, "application/octet-stream");
    Curl.curl_mime_data(part, contents[i].data(), contents[i].size());
  }
  if (!log_tail.empty()) {
    curl_mimepart* part = Curl.curl_mime_addpart(form);
    Curl.curl_mime_name(part, "log");
    Curl.curl_mime_filename(part, "velquist.log");
    Curl.curl_mime_type(part, "text/plain");
    Curl.curl_mime_data(part, log_tail.data(), log_tail.size());
  }
  char error[CURL_ERROR_SIZE] = "";
  Curl.curl_easy_setopt(curl, CURLOPT_URL, options.url.c_str());
  Curl.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so a 3xx answer ends up in the status check below as a failure and
  // the reports stay pending.
  Curl.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  Curl.curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  Curl.curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeout_seconds);
  // Connecting gets 15 seconds at most, or the whole time-out when that is shorter: 60 gives 15,
  // 10 gives 10.
  Curl.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(options.timeout_seconds, 15L));
  Curl.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Curl.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  Curl.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  if (!options.ca_file.empty()) Curl.curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  const CURLcode result = Curl.curl_easy_perform(curl);
  long status = 0;
  Curl.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The form is freed only after the transfer, since the handle refers to it until then.
  Curl.curl_mime_free(form);
  Curl.curl_easy_cleanup(curl);

  const std::string count = std::to_string(reports.size()) + (reports.size() == 1 ? " crash report" : " crash reports");
  if (result != CURLE_OK) {
    *log_line = count + " not uploaded to " + options.url + ": " + (error[0] ? error : Curl.curl_easy_strerror(result));
    return false;
  }
  if (status < 200 || status > 299) {
    *log_line = count + " not uploaded to " + options.url + ": the server answered " + std::to_string(status);
    return false;
  }
  for (const std::string& name : reports) {
    const std::string path = dump_folder + "/" + name;
    rename(path.c_str(), (path + ".sent").c_str());
  }
  *log_line = count + " uploaded to " + options.url;
  return true;
}
