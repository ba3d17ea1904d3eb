// Installing a downloaded update: the archive is unpacked over the program's folder, which must
// be writable by the user (no elevation on this system). It goes in three steps, so an archive
// either installs whole or leaves the folder as it was:
//   1. every entry is checked first: relative names without "..", only files, folders and links,
//      and links (symbolic or hard) that stay inside the folder;
//   2. the archive is unpacked into a staging folder inside the install folder;
//   3. the staged entries are renamed into place, the files they replace moved aside first; a
//      failure moves everything back.
// An existing link in the install folder is never written through. The game relaunches itself
// afterwards.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "helper.h"

namespace fs = std::filesystem;

namespace {

// A name relative to the install folder with no "." or ".." steps; "" when it has them or is
// absolute. A leading "./" (as tar writes) is dropped, as is a trailing "/".
std::string CleanEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/') return {};
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

// Whether a symbolic link at `entry` with this target stays inside the install folder.
bool LinkStaysInside(const std::string& entry, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  int depth = 0;
  // Steps of the folder holding the link, then the target's own steps.
  size_t slash = entry.rfind('/');
  std::string path = slash == std::string::npos ? target : entry.substr(0, slash) + "/" + target;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

struct planned_entry {
  std::string name;
  bool folder = false;
};

archive* OpenArchive(const std::string& path) {
  archive* in = archive_read_new();
  archive_read_support_format_all(in);
  archive_read_support_filter_all(in);
  if (archive_read_open_filename(in, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    fprintf(stderr, "velquist-helper: cannot read update \"%s\": %s\n", path.c_str(), archive_error_string(in));
    archive_read_free(in);
    return nullptr;
  }
  return in;
}

// Step 1: the whole list, or false (with the reason on standard error) when any entry is refused.
bool CheckEntries(const std::string& path, std::vector<planned_entry>* plan) {
  archive* in = OpenArchive(path);
  if (!in) return false;
  bool ok = true;
  std::set<std::string> seen;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      fprintf(stderr, "velquist-helper: update refused: damaged archive: %s\n", archive_error_string(in));
      ok = false;
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string name = CleanEntryName(raw ? raw : "");
    const char* reason = nullptr;
    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (name.empty())
      reason = "would land outside the install folder";
    else if (hardlink && CleanEntryName(hardlink).empty())
      reason = "links to a file outside the install folder";
    else if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      reason = "is not a file, folder or link";
    else if (type == AE_IFLNK && !LinkStaysInside(name, archive_entry_symlink(entry) ? archive_entry_symlink(entry) : ""))
      reason = "is a link that points outside the install folder";
    if (reason) {
      fprintf(stderr, "velquist-helper: update refused: entry \"%s\" %s\n", raw ? raw : "?", reason);
      ok = false;
      break;
    }
    if (seen.insert(name).second) plan->push_back({name, type == AE_IFDIR && !hardlink});
  }
  archive_read_free(in);
  return ok;
}

// Step 2: everything unpacked below `stage` (the current folder while it runs).
bool Unpack(const std::string& path, const std::string& stage) {
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  fs::current_path(stage, ec);
  if (ec) return false;
  archive* in = OpenArchive(path);
  if (!in) return false;
  archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  bool ok = true;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    const char* name = r == ARCHIVE_OK || r == ARCHIVE_WARN ? archive_entry_pathname(entry) : nullptr;
    if (!name || archive_write_header(out, entry) != ARCHIVE_OK) {
      fprintf(stderr, "velquist-helper: cannot unpack \"%s\": %s\n", name ? name : "?",
              name ? archive_error_string(out) : archive_error_string(in));
      ok = false;
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) break;
    if (r != ARCHIVE_EOF || archive_write_finish_entry(out) != ARCHIVE_OK) {
      fprintf(stderr, "velquist-helper: cannot unpack \"%s\"\n", name);
      ok = false;
      break;
    }
  }
  archive_write_free(out);
  archive_read_free(in);
  fs::current_path(before, ec);
  return ok;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// No folder on the way to an entry may be a link: a rename through it would land elsewhere.
bool PathHasNoLinks(const std::string& folder, const std::string& name) {
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    if (IsLink(folder + "/" + name.substr(0, slash))) return false;
  return true;
}

// Step 3, with what was done kept for the way back.
struct commit_record {
  std::vector<std::string> created_folders;
  std::vector<std::pair<std::string, bool>> placed;  // name, whether an old one was moved aside
};

bool MoveIntoPlace(const std::string& folder, const std::string& stage, const std::string& aside,
                   const std::vector<planned_entry>& plan, commit_record* done) {
  for (const planned_entry& e : plan) {
    const std::string target = folder + "/" + e.name;
    if (!PathHasNoLinks(folder, e.name)) {
      fprintf(stderr, "velquist-helper: update refused: \"%s\" is under a link in the install folder\n",
              e.name.c_str());
      return false;
    }
    // Folders the archive does not list on their own are made as well.
    for (size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1)) {
      const std::string parent = folder + "/" + e.name.substr(0, slash);
      struct stat p;
      if (lstat(parent.c_str(), &p) == 0) {
        if (S_ISDIR(p.st_mode)) continue;
        fprintf(stderr, "velquist-helper: cannot install \"%s\": \"%s\" is not a folder\n", e.name.c_str(),
                parent.c_str());
        return false;
      }
      if (mkdir(parent.c_str(), 0755) != 0) {
        fprintf(stderr, "velquist-helper: cannot make folder \"%s\"\n", parent.c_str());
        return false;
      }
      done->created_folders.push_back(parent);
    }
    struct stat st;
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (e.folder) {
      if (exists && S_ISDIR(st.st_mode)) continue;
      if (exists || mkdir(target.c_str(), 0755) != 0) {
        fprintf(stderr, "velquist-helper: cannot make folder \"%s\"\n", target.c_str());
        return false;
      }
      done->created_folders.push_back(target);
      continue;
    }
    if (exists && S_ISDIR(st.st_mode)) {
      fprintf(stderr, "velquist-helper: cannot replace folder \"%s\" with a file\n", target.c_str());
      return false;
    }
    std::error_code ec;
    if (exists) {
      fs::create_directories(fs::path(aside + "/" + e.name).parent_path(), ec);
      if (ec || rename(target.c_str(), (aside + "/" + e.name).c_str()) != 0) {
        fprintf(stderr, "velquist-helper: cannot move \"%s\" aside\n", target.c_str());
        return false;
      }
    }
    if (rename((stage + "/" + e.name).c_str(), target.c_str()) != 0) {
      if (exists) rename((aside + "/" + e.name).c_str(), target.c_str());
      fprintf(stderr, "velquist-helper: cannot install \"%s\"\n", target.c_str());
      return false;
    }
    done->placed.emplace_back(e.name, exists);
  }
  return true;
}

void MoveBack(const std::string& folder, const std::string& aside, const commit_record& done) {
  for (auto it = done.placed.rbegin(); it != done.placed.rend(); ++it) {
    const std::string target = folder + "/" + it->first;
    if (it->second)
      rename((aside + "/" + it->first).c_str(), target.c_str());
    else
      unlink(target.c_str());
  }
  for (auto it = done.created_folders.rbegin(); it != done.created_folders.rend(); ++it) rmdir(it->c_str());
}

std::string MakeFolderIn(const std::string& folder, const char* what) {
  std::string pattern = folder + "/.velquist-update-" + what + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

int InstallUpdate(const std::string& archive_name, const std::string& install_folder) {
  std::error_code ec;
  const std::string archive_path = fs::absolute(archive_name, ec).string();
  if (!fs::is_directory(install_folder, ec)) {
    fprintf(stderr, "velquist-helper: install folder \"%s\" does not exist\n", install_folder.c_str());
    return 3;
  }
  const std::string folder = fs::canonical(install_folder, ec).string();
  std::vector<planned_entry> plan;
  if (ec || !CheckEntries(archive_path, &plan)) return 5;

  const std::string stage = MakeFolderIn(folder, "staged");
  const std::string aside = MakeFolderIn(folder, "replaced");
  int result = 0;
  if (stage.empty() || aside.empty()) {
    fprintf(stderr, "velquist-helper: cannot make a staging folder in \"%s\"\n", folder.c_str());
    result = 3;
  } else if (!Unpack(archive_path, stage)) {
    result = 6;
  } else {
    commit_record done;
    if (!MoveIntoPlace(folder, stage, aside, plan, &done)) {
      MoveBack(folder, aside, done);
      result = 7;
    }
  }
  if (!stage.empty()) fs::remove_all(stage, ec);
  if (!aside.empty()) fs::remove_all(aside, ec);
  if (result == 0) fprintf(stderr, "velquist-helper: update installed: %zu entries\n", plan.size());
  return result;
}
