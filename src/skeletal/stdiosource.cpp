/*
 * Serves reads from a C file handle, passing each one to RigPlatform once the handle is known to
 * be open and free of errors. Size and remaining bytes are measured by seeking, and the remainder
 * caps string lengths.
 */
#include "skeletal/datasource.h"
#include "skeletal/error.h"
#include "skeletal/platform.h"

// The error flag is sticky: after a read error each read fails until rewind, which clears it.
bool RigStdioSource::ok() const { return file_ != nullptr && !std::ferror(file_); }

void RigStdioSource::setError() const { RIG_ERROR(RigError::INVALID_HANDLE); }

bool RigStdioSource::readBytes(void* data, int length) {
  if (!ok()) return false;
  return RigPlatform::readBytes(file_, data, length);
}

bool RigStdioSource::readFloat(float& value) {
  if (!ok()) return false;
  return RigPlatform::readFloat(file_, value);
}

bool RigStdioSource::readInteger(int& value) {
  if (!ok()) return false;
  return RigPlatform::readInteger(file_, value);
}

bool RigStdioSource::readString(std::string& value) {
  if (!ok()) return false;
  std::uint64_t left = getRemaining();
  // With 10 bytes left the cap is 6; below 4 it is 0, since the unsigned subtraction would wrap.
  long long max_length = left >= 4 ? static_cast<long long>(left - 4) : 0;
  return RigPlatform::readString(file_, value, max_length);
}

bool RigStdioSource::rewind() {
  if (file_ == nullptr) return false;
  std::rewind(file_);
  return true;
}

std::uint32_t RigStdioSource::getSize() {
  if (file_ == nullptr) return 0;
  long at = std::ftell(file_);
  if (at < 0 || std::fseek(file_, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(file_);
  // Puts the position back, so measuring between two reads does not disturb them.
  std::fseek(file_, at, SEEK_SET);
  return end > 0 && end <= 0xFFFFFFFFL ? static_cast<std::uint32_t>(end) : 0;
}

std::uint64_t RigStdioSource::getRemaining() {
  if (file_ == nullptr) return 0;
  long at = std::ftell(file_);
  std::uint32_t size = getSize();
  return at >= 0 && static_cast<std::uint64_t>(at) <= size ? size - static_cast<std::uint64_t>(at) : 0;
}
