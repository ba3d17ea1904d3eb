// Content packages for tests: solid 7z archives made with the archive library's own writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <string>
#include <vector>

struct package_item {
  std::string name;
  std::string data;
  bool folder = false;
};

// A solid 7z archive made with the archive library's own writer, names given in UTF-8 (which
// the writer converts through the thread's locale, so it gets a UTF-8 one as a packing tool has).
inline bool WritePackage(const std::string& path, const std::vector<package_item>& items) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  const locale_t previous = utf8 ? uselocale(utf8) : locale_t(0);
  struct restore {
    locale_t previous, utf8;
    ~restore() {
      if (previous) uselocale(previous);
      if (utf8) freelocale(utf8);
    }
  } restore_locale{previous, utf8};
  archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
  for (const package_item& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, it.name.c_str());
    archive_entry_set_filetype(e, it.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, it.folder ? 0755 : 0644);
    archive_entry_set_size(e, la_int64_t(it.data.size()));
    archive_write_header(a, e);
    if (!it.data.empty()) archive_write_data(a, it.data.data(), it.data.size());
    archive_entry_free(e);
  }
  const bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}
