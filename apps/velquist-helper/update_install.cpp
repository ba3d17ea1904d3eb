// Installing a downloaded update: the archive is unpacked over the program's folder, which must
// be writable by the user (no elevation on this system). Entries with absolute paths, ".."
// components or links that point out of the folder are refused by the extractor, so an archive
// cannot write anywhere else. The game relaunches itself afterwards.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "helper.h"

namespace {

bool SafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// A first pass over the names, so that an archive with one bad entry installs nothing at all.
bool AllEntriesSafe(const std::string& path) {
  archive* in = archive_read_new();
  archive_read_support_format_all(in);
  archive_read_support_filter_all(in);
  bool ok = archive_read_open_filename(in, path.c_str(), 64 * 1024) == ARCHIVE_OK;
  archive_entry* entry = nullptr;
  while (ok) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    const char* name = r == ARCHIVE_OK ? archive_entry_pathname(entry) : nullptr;
    if (!name || !SafeEntryName(name)) {
      fprintf(stderr, "velquist-helper: update refused: entry \"%s\" would land outside the install folder\n",
              name ? name : "?");
      ok = false;
    }
  }
  archive_read_free(in);
  return ok;
}

}  // namespace

int InstallUpdate(const std::string& archive_name, const std::string& install_folder) {
  std::error_code ec;
  const std::string archive_path = std::filesystem::absolute(archive_name, ec).string();
  if (!std::filesystem::is_directory(install_folder, ec)) {
    fprintf(stderr, "velquist-helper: install folder \"%s\" does not exist\n", install_folder.c_str());
    return 3;
  }
  if (!AllEntriesSafe(archive_path)) return 5;
  // Entries are written relative to the install folder, so the extractor's refusal of absolute
  // paths and ".." applies to the archive's own names.
  std::filesystem::current_path(install_folder, ec);
  if (ec) {
    fprintf(stderr, "velquist-helper: cannot enter install folder \"%s\"\n", install_folder.c_str());
    return 3;
  }
  archive* in = archive_read_new();
  archive_read_support_format_all(in);
  archive_read_support_filter_all(in);
  if (archive_read_open_filename(in, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    fprintf(stderr, "velquist-helper: cannot read update \"%s\": %s\n", archive_path.c_str(),
            archive_error_string(in));
    archive_read_free(in);
    return 4;
  }
  archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  int result = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      fprintf(stderr, "velquist-helper: bad update archive: %s\n", archive_error_string(in));
      result = 5;
      break;
    }
    const char* name = archive_entry_pathname(entry);
    std::string target = name ? name : "";
    if (archive_write_header(out, entry) != ARCHIVE_OK) {
      fprintf(stderr, "velquist-helper: refused \"%s\": %s\n", target.c_str(), archive_error_string(out));
      result = 6;
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) break;
    if (r != ARCHIVE_EOF || archive_write_finish_entry(out) != ARCHIVE_OK) {
      fprintf(stderr, "velquist-helper: cannot write \"%s\"\n", target.c_str());
      result = 7;
      break;
    }
  }
  archive_write_free(out);
  archive_read_free(in);
  return result;
}
