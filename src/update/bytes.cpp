/*
 * Keeps a growing byte buffer in anonymous memory mappings instead of on the heap. append() asks
 * reserve() for room, and reserve() either makes the first mapping, aligned for huge pages, or
 * enlarges the present one. capacity_ is the exact length of the mapping, which unmapping and
 * remapping rely on. Growth may change the address, so pointers and spans taken earlier are then
 * invalid.
 */
#include "src/update/bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velvix::update {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A mapping of `size` bytes (a multiple of kHugePage) that starts on a huge-page boundary.
unsigned char* map_aligned(std::size_t size) {
  // One huge page more than needed, so an aligned start must lie inside. With 4 MiB wanted and a
  // mapping at 5 MiB, the kept part is 6 to 10 MiB, and 1 MiB is unmapped at each end.
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = round_up(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = start + size + kHugePage - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

Bytes::~Bytes() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  // Without this test, a self-move would unmap the memory it is about to keep.
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool Bytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // Keeps the addition in round_up from wrapping around to a small size.
  if (capacity > SIZE_MAX - kHugePage) {
    errno = ENOMEM;
    return false;
  }
  const std::size_t wanted = round_up(capacity, kHugePage);
  if (data_ == nullptr) {
    data_ = map_aligned(wanted);
    if (data_ == nullptr) return false;
  } else {
    void* moved = mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place, and no member has changed yet.
    if (moved == MAP_FAILED) return false;
    data_ = static_cast<unsigned char*>(moved);
    madvise(data_, wanted, MADV_HUGEPAGE);
  }
  capacity_ = wanted;
  return true;
}

void prefault(std::span<const unsigned char> memory) {
#ifdef MADV_POPULATE_WRITE
  if (!memory.empty()) madvise(const_cast<unsigned char*>(memory.data()), memory.size(), MADV_POPULATE_WRITE);
#endif
}

bool Bytes::append(std::span<const unsigned char> piece) {
  if (piece.empty()) return true;
  if (piece.size() > capacity_ - size_) {
    const std::size_t needed = size_ + piece.size();
    // Doubling keeps remaps few: one byte added to a full 2 MiB buffer grows it to 4 MiB. The
    // first test catches a sum that wrapped around.
    if (needed < size_ || !reserve(std::max(needed, capacity_ * 2))) return false;
  }
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ += piece.size();
  return true;
}

}  // namespace velvix::update
