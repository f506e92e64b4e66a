// What the format reads an archive from: bytes at offsets, held in a file or
// in memory. Every reader of the format (the directory, the header digest,
// the codec probe, the journal's checks of an archive) takes a ByteSource,
// so it works alike on a file and on bytes a caller already holds; writing
// stays on platform::File.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace zra {

namespace platform {
class File;
}

class ByteSource {
 public:
  // The bytes the source holds.
  virtual std::uint64_t Size() = 0;
  // Reads up to `count` bytes from `offset` into `buffer` and returns how
  // many it read: fewer only where the source ends. A file that cannot be
  // read fails with its Failure (the file and the system's reason).
  virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  // The name failures give for the source: a file's path.
  virtual const std::string& Name() const = 0;

 protected:
  ~ByteSource() = default;
};

// The bytes of an open file, read through its own buffer: each read moves
// the file's position to where the read ended.
class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(platform::File& file) : file_(file) {}
  std::uint64_t Size() override;
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
  const std::string& Name() const override;

 private:
  platform::File& file_;
};

// Bytes held in memory, named `name` in failures. The bytes must outlive it.
class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::span<const std::uint8_t> bytes, std::string name = {})
      : bytes_(bytes), name_(std::move(name)) {}
  std::uint64_t Size() override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
  const std::string& Name() const override { return name_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string name_;
};

}  // namespace zra
