// Large buffers: zero-filled and writable to their last byte on both sides
// of the huge-page threshold; a move hands the memory over.
#include "platform/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace parvex {
namespace {

TEST(LargeBuffer, ZeroFilledAndWritableAtEverySize) {
  const std::size_t mib = std::size_t(1) << 20;
  for (std::size_t bytes :
       {std::size_t(1), std::size_t(4095), std::size_t(4097), mib - 1, mib, 2 * mib, 2 * mib + 1, 5 * mib + 12345}) {
    SCOPED_TRACE(bytes);
    LargeBuffer b(bytes);
    ASSERT_TRUE(b);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 64, 0u);
    const auto* c = static_cast<const unsigned char*>(b.data());
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < bytes; ++i) nonzero += c[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    std::memset(b.data(), 0xA5, bytes);
    EXPECT_EQ(c[bytes - 1], 0xA5);
  }
}

TEST(LargeBuffer, MoveHandsTheMemoryOver) {
  LargeBuffer a(3 << 20);
  a.words()[7] = 42;
  void* at = a.data();
  LargeBuffer b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.data(), at);
  LargeBuffer c(100);
  c = std::move(b);
  EXPECT_FALSE(b);
  EXPECT_EQ(c.words()[7], 42u);
  c.Release();
  EXPECT_FALSE(c);
}

}  // namespace
}  // namespace parvex
