/*
 * Serves the same reads from a C++ input stream, handing each to RigPlatform when a stream is set.
 * Size and remaining bytes come from seeking to the end and back, and report 0 once the stream has
 * failed.
 */
#include "skeletal/datasource.h"
#include "skeletal/error.h"
#include "skeletal/platform.h"

// Tests only the pointer; the stream's fail state is looked at in getSize, getRemaining and
// rewind.
bool RigStreamSource::ok() const { return stream_ != nullptr; }

void RigStreamSource::setError() const { RIG_ERROR(RigError::INVALID_HANDLE); }

bool RigStreamSource::readBytes(void* data, int length) {
  if (!ok()) return false;
  return RigPlatform::readBytes(*stream_, data, length);
}

bool RigStreamSource::readFloat(float& value) {
  if (!ok()) return false;
  return RigPlatform::readFloat(*stream_, value);
}

bool RigStreamSource::readInteger(int& value) {
  if (!ok()) return false;
  return RigPlatform::readInteger(*stream_, value);
}

bool RigStreamSource::readString(std::string& value) {
  if (!ok()) return false;
  std::uint64_t left = getRemaining();
  // The cap leaves out four of the remaining bytes and stops at 0, so a short or failed stream
  // allows no string content.
  long long max_length = left >= 4 ? static_cast<long long>(left - 4) : 0;
  return RigPlatform::readString(*stream_, value, max_length);
}

bool RigStreamSource::rewind() {
  if (stream_ == nullptr) return false;
  // Clearing comes first because seekg does nothing useful on a stream whose fail bit is set.
  stream_->clear();
  stream_->seekg(0, std::ios::beg);
  return !stream_->fail();
}

std::uint32_t RigStreamSource::getSize() {
  if (stream_ == nullptr || stream_->fail()) return 0;
  std::streampos at = stream_->tellg();
  if (at < 0) return 0;
  stream_->seekg(0, std::ios::end);
  std::streampos end = stream_->tellg();
  stream_->seekg(at, std::ios::beg);
  return end > 0 && static_cast<long long>(end) <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(end) : 0;
}

std::uint64_t RigStreamSource::getRemaining() {
  if (stream_ == nullptr || stream_->fail()) return 0;
  std::streampos at = stream_->tellg();
  std::uint32_t size = getSize();
  // A position beyond the size yields 0 instead of wrapping; position 40 of 100 yields 60.
  return at >= 0 && static_cast<std::uint64_t>(at) <= size ? size - static_cast<std::uint64_t>(at) : 0;
}
