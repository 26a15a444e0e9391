#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace parvex {

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;
// From here on a buffer is rounded up to whole huge pages: one fault and
// 2 MiB of zeroing cost less than the 256 small faults of 1 MiB.
constexpr std::size_t kHugeFrom = std::size_t(1) << 20;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
#ifdef PARVEX_ASAN
  if (bytes > SIZE_MAX - 63) throw std::bad_alloc();
  data_ = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (data_ == nullptr) throw std::bad_alloc();
  std::memset(data_, 0, bytes);
#else
  if (bytes < kHugeFrom) {
    const std::size_t size = (bytes + kPage - 1) / kPage * kPage;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = p;
    mapped_ = size;
    return;
  }
  if (bytes > SIZE_MAX - 2 * kHuge) throw std::bad_alloc();
  const std::size_t size = (bytes + kHuge - 1) / kHuge * kHuge;
  // Map a huge page more than needed and trim both ends to the alignment.
  char* raw =
      static_cast<char*>(::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto addr = reinterpret_cast<std::uintptr_t>(raw);
  char* aligned = raw + ((kHuge - addr % kHuge) % kHuge);
  if (aligned != raw) ::munmap(raw, static_cast<std::size_t>(aligned - raw));
  const std::size_t tail = static_cast<std::size_t>(raw + size + kHuge - (aligned + size));
  if (tail != 0) ::munmap(aligned + size, tail);
  // Only advice: without transparent huge pages the buffer is simply paged.
  ::madvise(aligned, size, MADV_HUGEPAGE);
  data_ = aligned;
  mapped_ = size;
#endif
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& o) noexcept {
  if (this != &o) {
    Release();
    data_ = o.data_;
    mapped_ = o.mapped_;
    o.data_ = nullptr;
    o.mapped_ = 0;
  }
  return *this;
}

void LargeBuffer::Release() {
  if (data_ == nullptr) return;
  if (mapped_ != 0)
    ::munmap(data_, mapped_);
  else
    std::free(data_);
  data_ = nullptr;
  mapped_ = 0;
}

}  // namespace parvex
