// The lobby's spool of writes that wait for its database, as its next start reads it: the header
// that names the database (an older server's spool has none), then records one after another up to
// the first torn or damaged one. A header read must be the very bytes its database is written as;
// every record read must take no more bytes than are left, and must be the very bytes its write and
// number are written as (as many as the spool counts it), so nothing read is other than what was
// spooled. On odd first bytes the header's and every record's checksum are made right first, so
// that what lies behind the checksums is fuzzed too (a seed takes that way).
#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "base/assert.h"
#include "fuzz_quiet.h"
#include "lobby/lobby_server_internal.h"

namespace {

uint32_t U32At(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}

uint32_t Checksum(const char* data, size_t size) {
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), uInt(size)));
}

// The header's checksum, when it has the header's name, and each frame's after it written again for
// the body its length gives, up to the first frame that does not fit.
void MendChecksums(std::string& bytes) {
  size_t at = 0;
  if (bytes.size() >= lobby::kSpoolHeaderBytes && bytes.compare(0, 7, "VQSPOOL") == 0) {
    at = lobby::kSpoolHeaderBytes;
    const uint32_t sum = Checksum(bytes.data(), at - 4);
    for (int i = 0; i < 4; ++i) bytes[at - 4 + size_t(i)] = char(uint8_t(sum >> (8 * i)));
  }
  while (bytes.size() - at >= 8) {
    const uint32_t size = U32At(bytes, at);
    if (bytes.size() - at - 8 < size) return;
    const uint32_t sum = Checksum(bytes.data() + at + 8, size);
    for (int i = 0; i < 4; ++i) bytes[at + 4 + size_t(i)] = char(uint8_t(sum >> (8 * i)));
    at += 8 + size_t(size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AssertsEnabled = 0;
  QuietDecoderMessages();
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) MendChecksums(bytes);
  size_t at = 0;
  lobby::id16 database{};
  switch (lobby::ReadSpoolHeader(bytes, &database)) {
    case lobby::spool_start::header: {
      std::string again;
      lobby::AppendSpoolHeader(again, database);
      if (again.size() != lobby::kSpoolHeaderBytes || bytes.compare(0, again.size(), again) != 0) __builtin_trap();
      at = again.size();
      break;
    }
    case lobby::spool_start::no_header:
      break;
    default:
      return 0;
  }
  for (size_t used; at < bytes.size(); at += used) {
    uint64_t seq = 0;
    lobby::write_record r;
    if (!(used = lobby::ReadSpoolRecord(bytes, at, &seq, &r))) break;
    if (used > bytes.size() - at || !seq) __builtin_trap();
    std::string again;
    lobby::AppendSpoolRecord(again, seq, r);
    if (again.size() != used || used != lobby::SpoolRecordBytes(r) || bytes.compare(at, used, again) != 0)
      __builtin_trap();
  }
  return 0;
}
