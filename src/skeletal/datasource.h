// Byte sources for the model loaders. A source never owns the memory, file or stream it reads.
//
// A refused read (past the end, negative length, null destination) returns false and changes
// nothing: the memory source keeps its offset and stays `ok`, so a later, smaller read still
// succeeds. The file and stream sources report a short read as a failure too (their `ok` only
// looks at the file's error indicator, or at the stream pointer). Every loader tests each read's
// result, so a refused read never leaves stale values taken as data. Lengths read from the data
// are checked against the bytes left before anything is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <string>

class RigDataSource {
 public:
  virtual ~RigDataSource() = default;
  virtual bool ok() const = 0;
  virtual void setError() const = 0;
  virtual bool readBytes(void* data, int length) = 0;
  virtual bool readFloat(float& value) = 0;
  virtual bool readInteger(int& value) = 0;
  virtual bool readString(std::string& value) = 0;
  virtual bool rewind() = 0;
  virtual std::uint32_t getSize() = 0;
  // Bytes not yet consumed; lets loaders bound a count before they allocate for it.
  virtual std::uint64_t getRemaining() = 0;
};

class RigBufferSource : public RigDataSource {
 public:
  RigBufferSource(const void* buffer, std::uint32_t size)
      : buffer_(static_cast<const char*>(buffer)), size_(size) {}
  ~RigBufferSource() override = default;

  bool ok() const override;
  void setError() const override;
  bool readBytes(void* data, int length) override;
  bool readFloat(float& value) override;
  bool readInteger(int& value) override;
  bool readString(std::string& value) override;
  bool rewind() override;
  std::uint32_t getSize() override { return size_; }
  std::uint64_t getRemaining() override { return offset_ <= size_ ? size_ - offset_ : 0; }
  std::uint32_t getOffset() const { return offset_; }

 private:
  const char* buffer_;
  std::uint32_t size_;
  std::uint32_t offset_ = 0;
};

class RigStdioSource : public RigDataSource {
 public:
  explicit RigStdioSource(std::FILE* file) : file_(file) {}
  ~RigStdioSource() override = default;

  bool ok() const override;
  void setError() const override;
  bool readBytes(void* data, int length) override;
  bool readFloat(float& value) override;
  bool readInteger(int& value) override;
  bool readString(std::string& value) override;
  bool rewind() override;
  std::uint32_t getSize() override;
  std::uint64_t getRemaining() override;

 private:
  std::FILE* file_;
};

class RigStreamSource : public RigDataSource {
 public:
  explicit RigStreamSource(std::istream* stream) : stream_(stream) {}
  explicit RigStreamSource(std::istream& stream) : stream_(&stream) {}
  ~RigStreamSource() override = default;

  bool ok() const override;
  void setError() const override;
  bool readBytes(void* data, int length) override;
  bool readFloat(float& value) override;
  bool readInteger(int& value) override;
  bool readString(std::string& value) override;
  bool rewind() override;
  std::uint32_t getSize() override;
  std::uint64_t getRemaining() override;

 private:
  std::istream* stream_;
};
