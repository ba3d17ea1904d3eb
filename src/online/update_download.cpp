/*
 * Takes an announced update through validation, download and checking, with the atomic state_ as
 * the hand-over between the calling thread and one worker thread. Announce stores the checked
 * fields, StartUpdating makes the file and starts Run, and Run calls Fetch for the archive and
 * then for its signature before it checks the digest and the signature. The announced fields carry
 * no lock: they change only in states where no worker is using them, so the state tests at the top
 * of the methods must stay. full_path_ and failure_ are shared while the worker runs and go
 * through mutex_. Errors in Run end in Fail, which removes the files.
 */
#include "online/update_download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/md5.h"
#include "base/uuidutils.h"
#include "online/curl_library.h"
#include "online/update_key.h"
#include "online/update_trust.h"
#include "platform/process.h"

namespace lobby {

namespace {

constexpr size_t SIGNATURE_BYTES = crypto_sign_BYTES;  // 64
constexpr size_t READ_CHUNK = 65536;

// The limit is inclusive and tested before each insert, so a file that is too large never fills
// memory beyond it. On false, out may hold the part read so far.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t limit) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t chunk[READ_CHUNK];
  size_t n;
  bool ok = true;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (out.size() + n > limit) {
      ok = false;
      break;
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (ferror(f)) ok = false;
  fclose(f);
  return ok;
}

bool KeyIsSet(const update_public_key& key) {
  for (uint8_t b : key)
    if (b) return true;
  return false;
}

// Context of one transfer, shared by the two curl callbacks. Fetch sets either file or text as the
// destination; got counts accepted bytes only, and over records that the cap ended the transfer,
// which curl's own result code would not say.
struct fetch_sink {
  CURL* curl = nullptr;
  FILE* file = nullptr;
  std::string* text = nullptr;
  uint64_t cap = 0;
  uint64_t got = 0;
  bool over = false;
  std::atomic<uint64_t>* progress = nullptr;
  std::atomic<bool>* stop = nullptr;
};

size_t WriteToSink(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<fetch_sink*>(context);
  const size_t n = size * count;
  long status = 0;
  Curl.curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  // Claiming the bytes as consumed lets the transfer end normally, so Fetch can report the HTTP
  // status instead of a write error.
  if (status != 200) return n;  // an error page is not the update
  // With a cap of 1000 and 900 bytes got, a block of 200 would make 1100: nothing of it is written
  // and the transfer ends. Exactly 1000 is accepted.
  if (sink->got + n > sink->cap) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  if (sink->file && fwrite(data, 1, n, sink->file) != n) return 0;
  if (sink->text) sink->text->append(data, n);
  sink->got += n;
  if (sink->progress) sink->progress->store(sink->got);
  return n;
}

// A nonzero return makes curl abort the transfer; this is how the destructor's stop_ reaches a
// running download.
int StopCheck(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<fetch_sink*>(context);
  return sink->stop && sink->stop->load() ? 1 : 0;
}

}  // namespace

bool ParseUpdateHost(const std::string& text, std::string* host, uint16_t* port) {
  if (text.empty() || text.size() > UPDATE_TEXT_MAX) return false;
  // Splits at the first colon, so a second one lands among the digits and is refused; an IPv6
  // literal therefore does not pass. Without a colon, substr takes the whole text.
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  if (name.empty() || name[0] == '-' || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!isalnum(c) && c != '.' && c != '-') return false;
  unsigned long number = 0;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    // At most five digits keeps std::stoul from throwing: the largest value it can meet is 99999,
    // which the range check then refuses.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    number = std::stoul(digits);
    // An explicit port 0 is refused because 0 is the result that means no port was given.
    if (number == 0 || number > 65535) return false;
  }
  *host = name;
  *port = uint16_t(number);
  return true;
}

bool IsUpdatePath(const std::string& path) {
  if (path.empty() || path.size() > UPDATE_TEXT_MAX || path[0] != '/') return false;
  // Run appends ".sig" to this path, and a '#' would turn everything after it, that suffix
  // included, into a fragment the server never sees.
  for (unsigned char c : path)
    if (c <= 0x20 || c >= 0x7f || c == '#' || c == '\\') return false;
  return true;
}

// For example "new/..my client.zip" becomes "..my client.zip", then "..my_client.zip", then
// "my_client.zip". The cut to 100 characters leaves room for the prefix and ".sig" that are added
// around the name.
std::string SanitizeUpdateName(const std::string& announced) {
  size_t slash = announced.find_last_of("/\\");
  std::string base = slash == std::string::npos ? announced : announced.substr(slash + 1);
  std::string out;
  for (unsigned char c : base) out += (isalnum(c) || c == '.' || c == '_' || c == '-') ? char(c) : '_';
  size_t first = out.find_first_not_of('.');
  out = first == std::string::npos ? std::string() : out.substr(first);
  if (out.size() > 100) out.resize(100);
  return out.empty() ? "update" : out;
}

bool DigestMatchesHex(const uint8_t digest[16], const std::array<char, 32>& hex) {
  for (int i = 0; i < 16; ++i) {
    // The digits 'a' and '3' give 10 << 4 | 3 = 163. A negative value marks a character that is
    // not a hexadecimal digit, and it must be caught before the shift.
    int hi = HexDigitValue(hex[2 * i]), lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0 || digest[i] != uint8_t(hi << 4 | lo)) return false;
  }
  return true;
}

const update_public_key& ReleaseUpdateKey() {
  static const update_public_key key = RELEASE_UPDATE_KEY;
  return key;
}

bool VerifyUpdateSignature(const std::string& file, const std::string& signature_file,
                           const update_public_key& key, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return fail("the signature library could not start");
  if (!KeyIsSet(key)) return fail("no release key is built in, so no update can be trusted");
  std::vector<uint8_t> signature;
  // The limit refuses a longer signature file and the size test a shorter one; the verify call
  // reads exactly 64 bytes from this buffer.
  if (!ReadWholeFile(signature_file, signature, SIGNATURE_BYTES) || signature.size() != SIGNATURE_BYTES)
    return fail("the update's signature is missing or malformed");
  std::vector<uint8_t> body;
  if (!ReadWholeFile(file, body, UINT32_MAX)) return fail("the update file cannot be read");
  if (crypto_sign_verify_detached(signature.data(), body.data(), body.size(), key.data()) != 0)
    return fail("the update's signature does not match the release key");
  return true;
}

UpdateDownload::UpdateDownload() {
  // The helper installs into the program's own folder and reads its key from there the same way.
  std::string note;
  key_ = TrustedUpdateKey(platform::FolderOfPath(platform::ExecutablePath()), &note);
  if (!note.empty()) LogPrintf(0, "LobbyClient %s\n", note.c_str());
  const char* tmp = getenv("TMPDIR");
  temporary_folder_ = tmp && *tmp ? tmp : "/tmp";
}

// Joining is required, since destroying a joinable std::thread ends the program. stop_ is only
// polled during a transfer, so a check already under way runs to its end first.
UpdateDownload::~UpdateDownload() {
  stop_ = true;
  Join();
}

void UpdateDownload::Join() {
  if (thread_.joinable()) thread_.join();
}

bool UpdateDownload::Announce(const update_notice_message& notice) {
  const int state = state_.load();
  // A failed update also blocks new announcements until ClearFailedUpdate has been called.
  if (state != NOT_UPDATING && state != WAITING_TO_DOWNLOAD) {
    LogPrintf(0, "LobbyClient received update \"%s\" while updating \"%s\", ignoring.\n",
              notice.FileName.c_str(), name_.c_str());
    return false;
  }
  std::string host;
  uint16_t port = 0;
  if (notice.FileName.empty() || notice.FileName.size() > UPDATE_TEXT_MAX ||
      !ParseUpdateHost(notice.Host, &host, &port) || !IsUpdatePath(notice.Path) || notice.Size == 0) {
    LogPrintf(0, "LobbyClient refused update announcement \"%.64s\": bad name, host, path or size\n",
              notice.FileName.c_str());
    return false;
  }
  name_ = notice.FileName;
  host_ = host;
  announced_port_ = port;
  path_ = notice.Path;
  md5_ = notice.MD5;
  size_ = notice.Size;
  state_ = WAITING_TO_DOWNLOAD;
  LogPrintf(0, "LobbyClient update available \"%s\"\n", name_.c_str());
  return true;
}

bool UpdateDownload::StartUpdating() {
  if (state_.load() != WAITING_TO_DOWNLOAD) {
    LogPrintf(0, "LobbyClient: no announced update to download\n");
    return false;
  }
  // Assigning to thread_ while it is still joinable would terminate the program, even if its
  // function has long returned.
  Join();  // a finished earlier download
  stop_ = false;
  received_ = 0;
  {
    std::lock_guard lock(mutex_);
    failure_.clear();
    full_path_.clear();
  }
  // A new file every time, never an existing one: the folder is shared with other users.
  const std::string suffix = "-" + SanitizeUpdateName(name_);
  std::string templ = temporary_folder_ + "/velquist-update-XXXXXX" + suffix;
  // mkstemps overwrites the six X's in place, so it needs a writable, terminated buffer; the
  // suffix length tells it where they end.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  int fd = mkstemps(buffer.data(), int(suffix.size()));
  if (fd < 0) {
    Fail("the update file could not be made in " + temporary_folder_);
    return false;
  }
  close(fd);
  {
    std::lock_guard lock(mutex_);
    full_path_ = buffer.data();
  }
  // Set before the thread starts, because Run moves the state on itself and a later store here
  // could overwrite its result.
  state_ = UPDATE_DOWNLOADING;
  LogPrintf(0, "LobbyClient downloading update.\n");
  thread_ = std::thread([this] { Run(); });
  return true;
}

// An empty file name means a fetch into memory. In that case *error has two uses: the reason on
// failure, the response body on success.
bool UpdateDownload::Fetch(const std::string& url, const std::string& file, uint64_t cap, long* status,
                           std::string* error) {
  fetch_sink sink;
  std::string text;
  sink.cap = cap;
  sink.stop = &stop_;
  if (file.empty()) {
    sink.text = &text;
  } else {
    sink.file = fopen(file.c_str(), "r+b");  // made by mkstemps; never reopened by name for creation
    if (!sink.file) {
      *error = "the update file cannot be written";
      return false;
    }
    sink.progress = &received_;
  }
  std::string failure;
  if (!OpenCurl(&failure)) {
    if (sink.file) fclose(sink.file);
    *error = failure;
    return false;
  }
  CURL* curl = Curl.curl_easy_init();
  if (!curl) {
    if (sink.file) fclose(sink.file);
    *error = "the HTTP library could not start";
    return false;
  }
  sink.curl = curl;
  char curl_error[CURL_ERROR_SIZE] = "";
  Curl.curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The port is set apart from the URL, which Run builds without one; an announced 8080 wins over
  // port_, an announced 0 falls back to it.
  Curl.curl_easy_setopt(curl, CURLOPT_PORT, long(announced_port_ ? announced_port_ : port_));
  Curl.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // A redirect is not followed, so it arrives as a 3xx status and fails the test for 200 below.
  Curl.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  Curl.curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velquist Client");
  // Keeps curl from using signals for its timeouts, which is not safe in a program with several
  // threads.
  Curl.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Curl.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up after 60 seconds below one byte per second. There is no limit on the total time, so a
  // slow but moving download can finish.
  Curl.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  Curl.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToSink);
  Curl.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  Curl.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopCheck);
  Curl.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  // Curl calls the progress function only when this is 0; without it StopCheck would never run.
  Curl.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  Curl.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  const CURLcode result = Curl.curl_easy_perform(curl);
  *status = 0;
  Curl.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  Curl.curl_easy_cleanup(curl);
  bool ok = result == CURLE_OK;
  // Buffered data may reach the disk only at fclose, so a full disk can first show here.
  if (sink.file && fclose(sink.file) != 0) ok = false;
  // Tested before the general failure, because exceeding the cap also makes curl report a write
  // error.
  if (sink.over) {
    *error = "the server sent more than the announced size";
    return false;
  }
  if (!ok) {
    *error = curl_error[0] ? curl_error : Curl.curl_easy_strerror(result);
    return false;
  }
  if (*status != 200) {
    *error = "HTTP status " + std::to_string(*status);
    return false;
  }
  if (sink.text) *error = text;  // the body, for a fetch into memory
  return true;
}

void UpdateDownload::Run() {
  const std::string path = FullPath();
  const std::string url = "http://" + host_ + path_;
  long status = 0;
  std::string error;
  if (!Fetch(url, path, size_, &status, &error)) {
    LogPrintf(0, "LobbyClient update failed, http request error code %d, \"%s\"\n", int(status), error.c_str());
    Fail(error);
    return;
  }
  std::string signature;
  // signature receives the 64 bytes on success and the reason on failure, hence its use in the
  // message below.
  if (!Fetch(url + ".sig", "", SIGNATURE_BYTES, &status, &signature)) {
    Fail("the update's signature could not be fetched: " + signature);
    return;
  }
  if (signature.size() != SIGNATURE_BYTES) {
    Fail("the update's signature is malformed");
    return;
  }
  const std::string signature_path = path + ".sig";
  // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link, so the signature
  // goes only into a file created here.
  int fd = open(signature_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0 || write(fd, signature.data(), signature.size()) != ssize_t(signature.size())) {
    if (fd >= 0) close(fd);
    Fail("the update's signature could not be stored");
    return;
  }
  close(fd);

  state_ = UPDATE_CHECKING;
  LogPrintf(0, "LobbyClient got update, %u bytes, computing checksum\n", unsigned(received_.load()));
  std::vector<uint8_t> body;
  if (!ReadWholeFile(path, body, size_)) {
    Fail("the downloaded update cannot be read");
    return;
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  // The body is fed in pieces of 65536 bytes: 150000 bytes go as 65536, 65536 and 18928.
  for (size_t at = 0; at < body.size(); at += READ_CHUNK)
    MD5Update(&ctx, body.data() + at, uint32_t(std::min(READ_CHUNK, body.size() - at)));
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  if (!DigestMatchesHex(digest, md5_)) {
    LogPrintf(0, "LobbyClient checksum failed\n");
    Fail("the update's checksum does not match");
    return;
  }
  if (!VerifyUpdateSignature(path, signature_path, key_, &error)) {
    Fail(error);
    return;
  }
  LogPrintf(0, "LobbyClient update download successful\n");
  state_ = UPDATE_READY;
}

// The state is stored last, so a thread that sees UPDATE_FAILURE finds the reason set and the
// removal already attempted. full_path_ keeps the old name until ClearFailedUpdate or the next
// StartUpdating.
void UpdateDownload::Fail(const std::string& why) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    failure_ = why;
    path = full_path_;
  }
  // A failed download is never left where it could be installed by mistake.
  if (!path.empty()) {
    unlink(path.c_str());
    unlink((path + ".sig").c_str());
  }
  LogPrintf(0, "LobbyClient update refused: %s\n", why.c_str());
  state_ = UPDATE_FAILURE;
}

bool UpdateDownload::ClearFailedUpdate() {
  if (state_.load() != UPDATE_FAILURE) return false;
  // The worker may still be returning from Fail; waiting for it makes the unlocked write to size_
  // below sound.
  Join();
  size_ = 0;
  received_ = 0;
  {
    std::lock_guard lock(mutex_);
    full_path_.clear();
  }
  state_ = NOT_UPDATING;
  LogPrintf(0, "LobbyClient clearing failed update.\n");
  return true;
}

bool UpdateDownload::AdoptDownloaded(const std::string& path) {
  if (state_.load() != NOT_UPDATING) return false;
  std::string error;
  if (!VerifyUpdateSignature(path, path + ".sig", key_, &error)) {
    LogPrintf(0, "LobbyClient dropping stored update \"%s\": %s\n", path.c_str(), error.c_str());
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    full_path_ = path;
  }
  // No announced size is known for a stored file; 0 makes VerifyReady skip its size test and rely
  // on the signature.
  size_ = 0;
  state_ = UPDATE_READY;
  return true;
}

bool UpdateDownload::VerifyReady(std::string* error) const {
  if (state_.load() != UPDATE_READY) {
    if (error) *error = "no update is ready";
    return false;
  }
  const std::string path = FullPath();
  struct stat st;
  if (size_ != 0 && (stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) > size_)) {
    if (error) *error = "the update file changed since it was checked";
    return false;
  }
  return VerifyUpdateSignature(path, path + ".sig", key_, error);
}

int UpdateDownload::PercentComplete() const {
  const int state = state_.load();
  if (state == UPDATE_CHECKING || state == UPDATE_READY) return 100;
  if (state != UPDATE_DOWNLOADING || size_ == 0) return 0;
  // The 64-bit type matters: 1500000000 of 3000000000 bytes times 100 does not fit in 32 bits, but
  // here gives 50.
  const uint64_t got = std::min<uint64_t>(received_.load(), size_);
  return int(got * 100 / size_);
}

// Returns a copy made under the lock, so the caller's string stays valid when the path changes.
// mutex_ is not recursive: do not call this while holding it.
std::string UpdateDownload::FullPath() const {
  std::lock_guard lock(mutex_);
  return full_path_;
}

std::string UpdateDownload::FailureText() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace lobby
