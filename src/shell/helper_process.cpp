/*
 * Runs a helper process beside the game and hands it the log and the crash reports over two
 * message channels. LaunchHelperProcess comes first and stores the game's ends; ConnectLogPipe
 * then waits for the helper's greeting and installs PipeWriter as the log's writer. If a send
 * fails later, PipeWriter detaches itself and the log returns to the game's own file.
 * RelaunchAfterUpdate stands apart and starts the updated game.
 */
#include "shell/helper_process.h"

#include <atomic>
#include <cstdio>

#include "base/log.h"
#include "platform/durable_file.h"
#include "platform/ipc.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "shell/command_line.h"
#include "shell/log.h"

// Process id of the running helper, or -1 when there is none or it has been reaped.
int HelperProcess = -1;

namespace {

// The game's ends of the two channels; -1 means closed, or in the crash channel's case also handed
// over.
int LogChannel = -1;
int CrashChannel = -1;
// Atomic, so other threads can ask LogPipeConnected without holding the log lock.
std::atomic<bool> PipeConnected{false};
// Remembered by ConnectLogPipe so that PipeWriter can reopen the file if the helper goes away.
std::string OwnLogFileName;

// Four waits of 500 ms give the helper about two seconds to greet.
constexpr int ConnectTries = 4;
constexpr int ConnectWaitMs = 500;
// A send blocks at most this long on a full channel before the helper is given up.
constexpr int SendTimeoutMs = 2000;

// Runs under the log lock. When the helper has gone, the log goes back to the game's own file:
// the line being written reaches that file too, since the log writes its file after the channel.
void PipeWriter(const uint8_t* message, size_t size) {
  if (platform::SendMessageOn(LogChannel, message, size)) return;
  // Detached before the channel is closed, so no further line is sent to it.
  SetLogPipeWriter(nullptr);
  PipeConnected = false;
  platform::CloseChannel(LogChannel);
  LogChannel = -1;
  // Opened for appending, which keeps what the file already holds. The note is written with fputs
  // because the log's lock is held here.
  if (!GetLogOutput() && !OwnLogFileName.empty()) {
    FILE* file = platform::OpenFileForAppending(OwnLogFileName.c_str());
    if (file) {
      fputs("...log helper went away; the log continues here.\n", file);
      SetLogOutput(file);
    }
  }
}

}  // namespace

// Empty when the game's own path is unknown, which LaunchHelperProcess treats like a missing
// helper.
std::string HelperExecutablePath() {
  std::string self = platform::ExecutablePath();
  if (self.empty()) return {};
  return platform::FolderOfPath(self) + "/velquist-helper";
}

// On failure every channel end made so far is closed and the globals stay as they were, so the
// game simply goes on with its own log.
bool LaunchHelperProcess(const std::string& dump_folder, const std::string& helper_path,
                         const std::string& upload_url) {
  std::string game = platform::ExecutablePath();
  std::string helper = helper_path.empty() ? HelperExecutablePath() : helper_path;
  if (helper.empty() || !platform::IsExecutableFile(helper)) {
    LogPrintf(0, "No velquist-helper next to the game (%s); the game keeps its own log and crash reports\n",
              helper.c_str());
    return false;
  }
  // End 0 of each pair stays with the game and end 1 goes to the helper.
  int log_ends[2], crash_ends[2];
  if (!platform::CreateMessageChannelPair(log_ends)) return false;
  if (!platform::CreateMessageChannelPair(crash_ends)) {
    platform::CloseChannel(log_ends[0]);
    platform::CloseChannel(log_ends[1]);
    return false;
  }
  const std::string pid = std::to_string(platform::CurrentProcessId());
  // The numbers 3 and 4 are the descriptors the helper is told to use, matching the order of the
  // channel list given to SpawnProcess. Change one and the other must follow.
  std::vector<std::string> args = {helper, "-crashserver", pid,       game,      "--logfd",
                                   "3",    "--crashfd",    "4",       "--dumpdir", dump_folder};
  // The helper uploads crash reports to this address only, whatever a request names.
  if (!upload_url.empty()) {
    args.push_back("--uploadurl");
    args.push_back(upload_url);
  }
  LogPrintf(0, "Launching velquist-helper...\n");
  std::string error;
  int child = platform::SpawnProcess(helper, args, {log_ends[1], crash_ends[1]}, &error);
  // The game drops its copies of the helper's ends whether or not the start worked. If it kept
  // them, the channel would not read as closed when the helper exits.
  platform::CloseChannel(log_ends[1]);
  platform::CloseChannel(crash_ends[1]);
  if (child < 0) {
    LogPrintf(0, "Could not start velquist-helper: %s\n", error.c_str());
    platform::CloseChannel(log_ends[0]);
    platform::CloseChannel(crash_ends[0]);
    return false;
  }
  HelperProcess = child;
  LogChannel = log_ends[0];
  CrashChannel = crash_ends[0];
  platform::SetChannelSendTimeout(LogChannel, SendTimeoutMs);
  platform::SetChannelSendTimeout(CrashChannel, SendTimeoutMs);
  return true;
}

bool ConnectLogPipe(const std::string& log_file_name) {
  LogPrintf(0, "Connecting to log helper...\n");
  OwnLogFileName = log_file_name;
  bool greeted = false;
  // A wait that times out is tried again, but a closed or failed channel ends the loop at once.
  for (int attempt = 0; attempt < ConnectTries && LogChannel >= 0 && !greeted; ++attempt) {
    char greeting[64];
    long n = platform::ReceiveMessageOn(LogChannel, greeting, sizeof greeting, ConnectWaitMs);
    if (n > 0) greeted = true;
    if (n == platform::RECEIVE_CLOSED || n == platform::RECEIVE_FAILED) break;
  }
  const std::vector<uint8_t> first = MakeLogPipeFirstMessage(log_file_name);
  if (greeted && !first.empty()) {
    if (platform::SendMessageOn(LogChannel, first.data(), first.size())) {
      // The game's own file is given up only after the first message went through, so a failed
      // connection leaves the log where it was. It is detached before fclose so that nothing
      // writes to a closed file.
      if (FILE* own = GetLogOutput()) {
        SetLogOutput(nullptr);
        fclose(own);
      }
      PipeConnected = true;
      SetLogPipeWriter(&PipeWriter);
      LogPrintf(0, "...connected.\n");
      return true;
    }
  }
  // Only the log channel is dropped here; the helper process and the crash channel stay in place.
  platform::CloseChannel(LogChannel);
  LogChannel = -1;
  LogPrintf(0, "...failed to connect to log helper.\n");
  return false;
}

// Polls with a wait of 0, so it does not hold up the caller. It returns true once for a helper
// that ended, as the id is cleared afterwards.
bool ReapHelperProcess() {
  int code = 0;
  if (HelperProcess <= 0 || !platform::WaitForProcess(HelperProcess, 0, &code)) return false;
  LogPrintf(0, "velquist-helper (process %d) ended with code %d\n", HelperProcess, code);
  HelperProcess = -1;
  return true;
}

bool LogPipeConnected() { return PipeConnected; }

// Sends a two-byte length, low byte first, followed by the text without its final zero. A text of
// 300 characters starts with 0x2C 0x01; one that does not fit the message limit is cut.
bool SendRawLogText(const char* text) {
  if (!PipeConnected || LogChannel < 0 || !text) return false;
  static uint8_t message[LOG_PIPE_MESSAGE_LIMIT];
  size_t n = 0;
  while (text[n] && n < sizeof message - 2) {
    message[2 + n] = uint8_t(text[n]);
    ++n;
  }
  message[0] = uint8_t(n & 0xFF);
  message[1] = uint8_t(n >> 8);
  return platform::SendMessageOn(LogChannel, message, n + 2);
}

void CloseLogPipe() {
  // Removes the writer only if it is this one, leaving one installed elsewhere alone.
  if (GetLogPipeWriter() == &PipeWriter) SetLogPipeWriter(nullptr);
  PipeConnected = false;
  platform::CloseChannel(LogChannel);
  LogChannel = -1;
}

// Ownership passes to the caller, who then has to close the channel; a second call gets -1.
int TakeHelperCrashChannel() {
  int channel = CrashChannel;
  CrashChannel = -1;
  return channel;
}

// True means that the new process was started. Ending the present one is left to the caller.
bool RelaunchAfterUpdate(const std::string& restart_path, const std::vector<std::string>& kept_arguments) {
  if (!platform::IsExecutableFile(restart_path)) {
    LogPrintf(0, "Cannot relaunch \"%s\": not an executable file\n", restart_path.c_str());
    return false;
  }
  std::string error;
  int pid = platform::SpawnProcess(restart_path, RelaunchArguments(restart_path, kept_arguments), {}, &error);
  if (pid < 0) LogPrintf(0, "Cannot relaunch \"%s\": %s\n", restart_path.c_str(), error.c_str());
  return pid >= 0;
}
