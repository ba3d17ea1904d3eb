/*
 * Lists the folder, sorts the names and writes each file into a 7z archive through libarchive. The
 * archive grows under a ".partial" name and is renamed to the real one only after it has been
 * closed without error, so a failure while packing leaves an earlier package as it was.
 */
#include "content/package_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace content {

bool WritePackage(const std::string& folder, const std::string& package, int* entries, std::string* error) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // Passing the error code to the iterator ends the loop on a failed step and leaves the reason
  // for the check below.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), folder).generic_string());
  if (ec) {
    *error = "cannot list " + folder + ": " + ec.message();
    return false;
  }
  // Directory order differs between file systems; sorting makes the entry order depend on the
  // names alone.
  std::sort(names.begin(), names.end());

  const std::string partial = package + ".partial";
  archive* a = archive_write_new();
  // The message is built before the archive is freed, because libarchive's error text belongs to
  // the archive object.
  auto fail = [&](const std::string& what) {
    *error = what + (archive_error_string(a) ? std::string(": ") + archive_error_string(a) : std::string());
    archive_write_free(a);
    fs::remove(partial, ec);
    return false;
  };
  if (archive_write_set_format_7zip(a) != ARCHIVE_OK ||
      archive_write_set_format_option(a, "7zip", "compression", "lzma2") != ARCHIVE_OK ||
      archive_write_open_filename(a, partial.c_str()) != ARCHIVE_OK)
    return fail("cannot start the package " + partial);
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return fail("cannot read " + folder + "/" + name);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(bytes.size()));
    // An empty file gets a header and no data call. For others, a short write counts as failure.
    const bool ok = archive_write_header(a, e) == ARCHIVE_OK &&
                    (bytes.empty() || archive_write_data(a, bytes.data(), bytes.size()) == la_ssize_t(bytes.size()));
    archive_entry_free(e);
    if (!ok) return fail("cannot add " + name + " to the package");
  }
  if (archive_write_close(a) != ARCHIVE_OK) return fail("cannot finish the package " + partial);
  archive_write_free(a);
  fs::rename(partial, package, ec);
  if (ec) {
    *error = "cannot move " + partial + " to " + package + ": " + ec.message();
    return false;
  }
  if (entries) *entries = int(names.size());
  return true;
}

}  // namespace content
