/*
 * Reads bytes, floats, integers and length-prefixed strings one after another from a memory
 * buffer. The read methods share one offset: each tests the bytes left, has RigPlatform decode at
 * the offset, and moves the offset on only when it succeeds, so a refused read can be followed by
 * another attempt at the same place.
 */
#include <cstring>

#include "skeletal/datasource.h"
#include "skeletal/error.h"
#include "skeletal/platform.h"

// An offset equal to the size still counts as ok: the buffer is used up, not broken.
bool RigBufferSource::ok() const { return buffer_ != nullptr && offset_ <= size_; }

void RigBufferSource::setError() const { RIG_ERROR(RigError::NULL_BUFFER); }

// Bounds are compared against the bytes left (size - offset), so no sum can wrap.
bool RigBufferSource::readBytes(void* data, int length) {
  if (!ok() || data == nullptr || length < 0) return false;
  if (static_cast<std::uint64_t>(length) > getRemaining()) return false;
  if (!RigPlatform::readBytes(buffer_ + offset_, data, length)) return false;
  offset_ += static_cast<std::uint32_t>(length);
  return true;
}

bool RigBufferSource::readFloat(float& value) {
  if (!ok() || getRemaining() < 4) return false;
  RigPlatform::readFloat(buffer_ + offset_, value);
  offset_ += 4;
  return true;
}

bool RigBufferSource::readInteger(int& value) {
  if (!ok() || getRemaining() < 4) return false;
  RigPlatform::readInteger(buffer_ + offset_, value);
  offset_ += 4;
  return true;
}

// The length is peeked first, and the string is decoded from the start of its prefix, not after
// it. With 12 bytes left and a length of 5, 5 fits in 12 - 4 = 8 and the offset moves by 9.
bool RigBufferSource::readString(std::string& value) {
  if (!ok() || getRemaining() < 4) return false;
  int length;
  RigPlatform::readInteger(buffer_ + offset_, length);
  if (length < 0 || static_cast<std::uint64_t>(length) > getRemaining() - 4) return false;
  RigPlatform::readString(buffer_ + offset_, value);
  offset_ += 4 + static_cast<std::uint32_t>(length);
  return true;
}

bool RigBufferSource::rewind() {
  if (buffer_ == nullptr) return false;
  offset_ = 0;
  return true;
}
