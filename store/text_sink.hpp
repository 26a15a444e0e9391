// A buffer in front of an output stream for the candidate writers: body lines
// "k n\n" are formatted by hand into a large block and handed to the stream in
// one fwrite per block, because fprintf per line costs more than the disk
// once a file has millions of lines. Memory: the block (default 1 MiB).
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "store/candidate_line.hpp"

namespace parvex {

class TextSink {
 public:
  explicit TextSink(std::FILE* stream, std::size_t bytes = std::size_t(1) << 20)
      : stream_(stream), size_(bytes < 256 ? 256 : bytes), buf_(new char[size_]) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Room for at least need more bytes.
  char* Reserve(std::size_t need) {
    if (used_ + need > size_) Flush();
    return buf_.get() + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

  void Append(const char* text, std::size_t len) {
    if (len > size_) {
      Flush();
      Write(text, len);
      return;
    }
    std::memcpy(Reserve(len), text, len);
    used_ += len;
  }

  // "k n\n" where nText is n's digits followed by '\n' (at most 21 bytes).
  void CandidateLine(std::uint64_t k, const char* nText, std::size_t nLen) {
    char* p = Reserve(20 + 1 + nLen);
    p = PutDecimal(p, k);
    *p++ = ' ';
    std::memcpy(p, nText, nLen);
    Commit(p + nLen);
  }

  // Hands the block to the stream. False once any write has failed.
  bool Flush() {
    if (used_ != 0) Write(buf_.get(), used_);
    used_ = 0;
    return ok_;
  }
  bool Ok() const { return ok_; }
  // errno of the first failed write (EIO when the system gave none).
  int Error() const { return error_; }

 private:
  void Write(const char* data, std::size_t len) {
    if (!ok_) return;
    errno = 0;
    if (std::fwrite(data, 1, len, stream_) != len) {
      ok_ = false;
      error_ = errno != 0 ? errno : EIO;
    }
  }

  std::FILE* stream_;
  // Left uninitialised: a zeroed megabyte cost a small file's save about
  // 3 ms in page faults and the fill, where only the pages written count.
  std::size_t size_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  bool ok_ = true;
  int error_ = 0;
};

// n's digits and a line break, the tail of every body line of one row.
struct NText {
  char text[24];
  std::size_t len;
  explicit NText(std::uint64_t n) {
    char* end = PutDecimal(text, n);
    *end++ = '\n';
    len = static_cast<std::size_t>(end - text);
  }
};

}  // namespace parvex
