// Large zero-filled buffers (candidate bitmaps, residue tables, a range
// worker's chunk) taken straight from the system, 2 MiB aligned and advised
// to be backed by huge pages. On the virtual machines this runs on, the first
// touch of a 4 KiB page costs about 14 us, so a 5 MB table or bitmap paid
// 15-20 ms of page faults on whichever thread touched it first, often while
// the other workers waited; a huge page costs one fault per 2 MiB. Smaller
// buffers are mapped page by page, as malloc would. Under AddressSanitizer
// the buffers come from the allocator, so overruns are still caught.
#pragma once
#include <cstddef>
#include <cstdint>

// Set when AddressSanitizer instruments this build (GCC and Clang).
#if defined(__SANITIZE_ADDRESS__)
#define PARVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARVEX_ASAN 1
#endif
#endif

namespace parvex {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // bytes of zeros; throws std::bad_alloc when the system has none.
  explicit LargeBuffer(std::size_t bytes);
  ~LargeBuffer() { Release(); }
  LargeBuffer(LargeBuffer&& o) noexcept : data_(o.data_), mapped_(o.mapped_) {
    o.data_ = nullptr;
    o.mapped_ = 0;
  }
  LargeBuffer& operator=(LargeBuffer&& o) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  void* data() const { return data_; }
  std::uint64_t* words() const { return static_cast<std::uint64_t*>(data_); }
  explicit operator bool() const { return data_ != nullptr; }
  void Release();

 private:
  void* data_ = nullptr;
  std::size_t mapped_ = 0;  // 0: from the allocator
};

}  // namespace parvex
