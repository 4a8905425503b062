// A growable byte buffer for installers: hundreds of MiB held once, in memory the kernel maps in
// 2 MiB pages where it can (anonymous mappings advised for transparent huge pages), so filling it
// does not pay one page fault per 4 KiB; growing it remaps instead of copying.
#pragma once

#include <cstddef>
#include <span>

namespace velvix::update {

class Bytes {
 public:
  Bytes() = default;
  ~Bytes();
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  // Room for at least `capacity` bytes in all. False (errno set) when the memory is not there;
  // the content is kept either way.
  bool reserve(std::size_t capacity);
  // Appends, growing as needed. False (errno set) when the memory is not there.
  bool append(std::span<const unsigned char> piece);
  // The whole reserved memory, filled or not (valid until the buffer grows or goes).
  std::span<const unsigned char> reserved() const { return {data_, capacity_}; }

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const unsigned char> span() const { return {data_, size_}; }
  operator std::span<const unsigned char>() const { return span(); }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Backs `memory` with pages now (the kernel's populate advice), so that filling it later takes
// no page faults; meant for a thread of its own while another thread fills the buffer. Advice
// only: failures (e.g. the memory was remapped meanwhile) are ignored.
void prefault(std::span<const unsigned char> memory);

}  // namespace velvix::update
