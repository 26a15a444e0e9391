#include "store/block_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parvex {

namespace {
constexpr std::size_t kBlock = std::size_t(4) << 20;
}

BlockLineReader::~BlockLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool BlockLineReader::Open(const std::string& name) {
  fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  buf_.resize(kBlock);
  return true;
}

// Moves the unread tail to the front and reads behind it.
bool BlockLineReader::Refill() {
  if (eof_ || fd_ < 0) return false;
  const std::size_t tail = end_ - begin_;
  if (tail != 0 && begin_ != 0) std::memmove(buf_.data(), buf_.data() + begin_, tail);
  begin_ = 0;
  end_ = tail;
  while (end_ < buf_.size()) {
    const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      eof_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      break;
    }
    end_ += static_cast<std::size_t>(n);
  }
  return end_ > tail || tail != 0;
}

bool BlockLineReader::Next(std::string_view& line) {
  for (;;) {
    const char* from = buf_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    if (const void* nl = avail != 0 ? std::memchr(from, '\n', avail) : nullptr) {
      std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
      begin_ += len + 1;
      if (len != 0 && from[len - 1] == '\r') --len;
      line = std::string_view(from, len);
      return true;
    }
    // No line break in what is left: a full block is one long piece; at the
    // end of the file the rest is the last line.
    if (avail == buf_.size() || (eof_ && avail != 0)) {
      begin_ = end_;
      std::size_t len = avail;
      if (eof_ && len != 0 && from[len - 1] == '\r') --len;
      line = std::string_view(from, len);
      return true;
    }
    if (eof_ || !Refill()) {
      if (error_ != 0 || avail == 0) return false;
    }
  }
}

}  // namespace parvex
