/*
 * Finds a writable home for the per-user state and carries the settings from file to tree and
 * back. Start-up picks the folder, makes the logs folder in it, builds the file name and reads the
 * tree; ReadConfiguration returns that tree without storing it in Config, which WriteConfiguration
 * later saves and destroys. The two are tied by ConfigurationWriteBack, which a failed backup
 * turns off so that the unread file is not overwritten. Separate sweeps clear temporaries that
 * interrupted saves left behind.
 */
#include "shell/data_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "platform/durable_file.h"
#include "platform/platform.h"
#include "property/property.h"
#include "property/property_text.h"

std::string AppDataDirectory;
std::string LogsDir;
std::string ConfigFilename;
property* Config = nullptr;

namespace fs = std::filesystem;

namespace {

// Made with mode 0700: keys and credential caches live in here.
bool MakePrivateFolder(const std::string& folder, std::error_code* failure = nullptr) {
  std::error_code ec;
  // A folder that already exists is accepted with the permissions it has; the mode is set just on
  // one made here.
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directories(folder, ec);
  if (ec) {
    if (failure) *failure = ec;
    return false;
  }
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (fs::is_directory(folder, ec)) return true;
  if (failure) *failure = ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return false;
}

}  // namespace

bool ConfigurationWriteBack = true;

std::string ChooseDataDirectory(bool has_custom, const std::string& custom, bool* custom_refused) {
  if (custom_refused) *custom_refused = false;
  if (has_custom) {
    std::error_code ec;
    // Normalised so that later names can be built by adding "/": "/tmp/x/../y/" becomes "/tmp/y".
    // An empty name stays empty and counts as refused.
    std::string absolute = custom.empty() ? std::string() : fs::absolute(custom, ec).lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    // A folder named on the command line that is not there yet is made, as the default one is.
    if (!absolute.empty() && MakePrivateFolder(absolute) && platform::CanCreateFilesIn(absolute)) return absolute;
    if (custom_refused) *custom_refused = true;
  }
  // The default gets the same trial as a custom folder, so an existing but read-only one also ends
  // in an empty result.
  std::string folder = DefaultDataDirectory();
  if (!MakePrivateFolder(folder) || !platform::CanCreateFilesIn(folder)) return {};
  return folder;
}

std::string DefaultDataDirectory() { return platform::DataHomeBase() + "/velquist"; }

std::string PathForBox(const std::string& path, size_t most) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are not counted as starts.
  // Cutting at a recorded start never splits a character.
  std::vector<size_t> starts;  // of its characters
  for (size_t i = 0; i < path.size(); ++i)
    if ((static_cast<unsigned char>(path[i]) & 0xC0) != 0x80) starts.push_back(i);
  // Below 5 there is no useful room beside the three dots. For most = 96 the next step gives head
  // 31 and tail 62, and 31 + 3 + 62 is 96.
  if (most < 5 || starts.size() <= most) return path;
  // Its start names the disk or the home, its end the folder itself.
  const size_t head = (most - 3) / 3, tail = most - 3 - head;
  return path.substr(0, starts[head]) + "..." + path.substr(starts[starts.size() - tail]);
}

std::string DataDirectoryComplaint(bool has_custom, const std::string& custom, bool custom_refused,
                                   const std::string& chosen, const std::string& logs_failure, size_t longest_path) {
  const auto named = [&](const std::string& path) { return "\"" + PathForBox(path, longest_path) + "\""; };
  std::string text;
  // This sentence can stand before either of the two below, since a refused custom folder may be
  // followed by a failing default or a failing logs folder.
  if (has_custom && custom_refused) {
    text = "--datadir " + named(custom) + " is not a writable folder";
    text += chosen.empty() ? ".\n" : "; using the default data directory " + named(chosen) + ".\n";
  }
  // ChooseDataDirectory returns empty just when the default failed as well, so the default is the
  // folder to name here.
  if (chosen.empty()) {
    text += "Velquist: no writable data folder: " + named(DefaultDataDirectory()) +
            " cannot be made or written. Set XDG_DATA_HOME or use --datadir to name a folder you can write, "
            "then start again.\n";
  } else if (!logs_failure.empty()) {
    text += "Velquist: the folder \"logs\" cannot be made in the data folder " + named(chosen) + ": " + logs_failure +
            ". Move it out of the way, or use --datadir to name another folder, then start again.\n";
  }
  return text;
}

std::string MakeLogsDirectory(const std::string& data_directory, std::string* why) {
  if (why) why->clear();
  if (data_directory.empty()) return {};
  std::string logs = data_directory + "/logs";
  std::error_code failure;
  if (MakePrivateFolder(logs, &failure)) return logs;
  if (why) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link named "logs" is also reported as
    // being in the way.
    if (fs::exists(fs::symlink_status(logs, ec)))
      *why = "a file of that name is in the way";
    else
      *why = failure.message();
  }
  return {};
}

// Since "%" is itself escaped, two different user names cannot end up with the same file name:
// "a/b" gives "a%2fb", while "a%2fb" gives "a%252fb". The unsigned loop variable keeps the table
// index within 0 to 15 for bytes above 127.
std::string EscapeUserName(const std::string& user_name) {
  static const char special[] = "%[]\\/=;,:*?\"<>|";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : user_name) {
    bool escape = false;
    for (const char* s = special; *s; ++s) escape |= (c == static_cast<unsigned char>(*s));
    if (escape) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string ConfigurationFileName(const std::string& data_directory, const std::string& user_name) {
  if (user_name.empty()) return data_directory + "/Velquist.prop";
  return data_directory + "/Velquist-" + EscapeUserName(user_name) + ".prop";
}

property* ReadConfiguration(const std::string& filename, const std::string& backup_stamp, bool* first_time) {
  property* config = nullptr;
  // Reset on every read, so a refusal from an earlier file does not block saving this one.
  ConfigurationWriteBack = true;
  if (int stale = platform::RemoveStaleTemporaries(filename.c_str()))
    LogPrintf(0, "Removed %d unfinished config save%s of \"%s\"\n", stale, stale == 1 ? "" : "s", filename.c_str());
  std::error_code ec;
  if (fs::is_regular_file(filename, ec)) {
    property_parse_error error;
    error.Line = 0;
    config = LoadProperties(filename.c_str(), &error);
    if (!config) LogPrintf(0, "Can't read config: \"%s\" (%d)\n", error.Message, error.Line);
    // Two cases need the copy: no tree at all, and a tree holding just the settings before the
    // error.
    if (!config || error.Message[0]) {
      // What was not read is lost when the tree is written back at exit: keep the file as it was.
      std::string backup = filename + ".bad-" + backup_stamp;
      // A copy already made under the same stamp is replaced, and ec from this call decides below
      // whether the original may be overwritten at exit.
      fs::copy_file(filename, backup, fs::copy_options::overwrite_existing, ec);
      if (config)
        LogPrintf(0, "Config \"%s\" has an error at line %d (%s); only the settings before it are used\n",
                  filename.c_str(), error.Line, error.Message);
      if (ec) {
        // Without a copy the file is the only place the user's settings are: it stays as it is.
        ConfigurationWriteBack = false;
        LogPrintf(0, "Could not keep a copy of the config as \"%s\": %s\n", backup.c_str(), ec.message().c_str());
        LogPrintf(0, "Config \"%s\" is left as it is; settings changed in this session are not saved\n",
                  filename.c_str());
        fprintf(stderr,
                "Velquist: the settings file \"%s\" could not be read and no copy of it could be kept; it is "
                "left as it is and this session's settings will not be saved.\n",
                filename.c_str());
      } else {
        LogPrintf(0, "Kept a copy of the config as \"%s\"\n", backup.c_str());
      }
    }
  }
  *first_time = false;
  // A damaged file that yielded no tree also arrives here and counts as a first start, though its
  // copy may exist.
  if (!config) {
    *first_time = true;
    config = CreateProperty(SubGroupProp, "config", nullptr, false, nullptr);
  }
  return config;
}

int RemoveStaleTemporariesIn(const std::string& folder, const std::string& prefix, const std::string& suffix) {
  if (folder.empty()) return 0;
  std::vector<std::string> saved;
  std::error_code ec;
  for (fs::directory_iterator f(folder, ec), end; !ec && f != end; f.increment(ec)) {
    // "<file>.<digits>.tmp": the file's name is what the platform's sweep matches against.
    const std::string name = f->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
    // For "Velquist-1.png.4242.tmp" the search starts just before ".tmp" and finds the dot ahead
    // of 4242, leaving "Velquist-1.png". The digits are not checked here. A file named just ".tmp"
    // gives an empty name, which the next test drops.
    const size_t dot = name.rfind('.', name.size() - 5);
    if (dot == std::string::npos) continue;
    const std::string file = name.substr(0, dot);
    // At least one character must stand between prefix and suffix. The length test also has to
    // come before the suffix comparison, whose start would otherwise wrap below zero for a short
    // name.
    if (file.rfind(prefix, 0) != 0 || file.size() <= prefix.size() + suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    saved.push_back(folder + "/" + file);
  }
  // Removed after the listing, never while it is read.
  std::sort(saved.begin(), saved.end());
  // One file can have several temporaries, and the platform's sweep handles them all in one call.
  // Sorting brings equal names together, as unique drops neighbours alone.
  saved.erase(std::unique(saved.begin(), saved.end()), saved.end());
  int removed = 0;
  for (const std::string& file : saved) removed += platform::RemoveStaleTemporaries(file.c_str());
  return removed;
}

int RemoveStaleJournalTemporaries(const std::string& data_directory) {
  if (data_directory.empty()) return 0;
  std::error_code ec;
  int removed = 0;
  // A missing journals folder sets ec, so the loop is not entered and the result is 0.
  for (fs::directory_iterator day(data_directory + "/journals", ec), end; !ec && day != end; day.increment(ec)) {
    // Only real day folders: a link planted there is never followed.
    if (!day->is_directory(ec) || day->is_symlink(ec)) continue;
    removed += RemoveStaleTemporariesIn(day->path().string(), "VelquistJournal-", ".journal");
  }
  return removed;
}

// The command line can switch a key on but not off. Because the result is stored, a start with the
// flag leaves the key at 1 for later starts once the tree is saved.
window_start_flags ApplyWindowStartKeys(property* config, bool command_line_borderless, bool command_line_maximize) {
  window_start_flags flags;
  flags.borderless = command_line_borderless || GetSubPropertyInt(config, "window|borderless", 0) != 0;
  SetSubPropertyInt(config, "window|borderless", flags.borderless ? 1 : 0);
  flags.maximize = command_line_maximize || GetSubPropertyInt(config, "window|maximize", 0) != 0;
  SetSubPropertyInt(config, "window|maximize", flags.maximize ? 1 : 0);
  return flags;
}

// Config is destroyed whether the save worked, failed or was skipped, so pointers into the tree
// are dead afterwards. A second call finds it null and does nothing.
void WriteConfiguration() {
  if (!Config) return;
  if (!ConfigurationWriteBack) {
    LogPrintf(0, "Not writing config: \"%s\" was left as it was found\n", ConfigFilename.c_str());
  } else {
    LogPrintf(0, "Writing config: \"%s\"\n", ConfigFilename.c_str());
    if (!SavePropertiesToFile(ConfigFilename.c_str(), Config)) {
      // Taken before the log call, which could change errno.
      const char* reason = strerror(errno);
      LogPrintf(0, "Could not write config \"%s\": %s\n", ConfigFilename.c_str(), reason);
      // A full disk takes the log with it: the console is where this is sure to be seen.
      fprintf(stderr,
              "Velquist: could not save the settings to \"%s\": %s. The settings of the previous start are "
              "kept; this message is also in the log in \"%s\".\n",
              ConfigFilename.c_str(), reason, LogsDir.c_str());
    }
  }
  DestroyProperty(Config);
  Config = nullptr;
}
