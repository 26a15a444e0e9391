// Text file wrapper on stdio. The line reader keeps the old 390-byte fgets
// behaviour (long lines in pieces, blank lines as a lone line break) and folds
// CR LF to LF, as a text-mode stream did on the system these files come from,
// but says when a line came back cut short: fgets cuts a line at a NUL byte
// without a word, so a NUL-led last line would pass for the end of the file
// and "5 20\0..." for "5 20".
// Reads go through the file's own buffer: a line is cut out of it with
// memchr and checked for binary bytes in one pass, where a read a character
// at a time cost about 2.5 ns a byte, the largest part of loading a resume's
// input (which is read twice).
#include "store/text_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace parvex {

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes a text line of these formats never holds.
constexpr bool IsBinary(unsigned char c) { return (c < 0x20 && !IsBlank(static_cast<char>(c))) || c >= 0x7F; }

// The same for a run of bytes, in a form the compiler can run many bytes at
// once: below TAB, between CR and blank, or from DEL on.
constexpr bool HasBinary(const char* s, std::size_t n) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    any |= static_cast<unsigned char>((c < 9) | (static_cast<unsigned char>(c - 14) < 18) | (c >= 0x7F));
  }
  return any != 0;
}

static_assert([] {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (HasBinary(&ch, 1) != IsBinary(static_cast<unsigned char>(c))) return false;
  }
  return true;
}());

}  // namespace

TextFileC::~TextFileC() { Close(); }

// Only regular files are read. A FIFO opened for reading blocks in open()
// until a writer appears, and then no Stop could end the job, so the file is
// opened without blocking, checked, and only then made an ordinary stream.
bool TextFileC::OpenRead() {
  Close();
  NotRegular = false;
  int fd = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    NotRegular = true;
    ::close(fd);
    errno = err;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  Stream = ::fdopen(fd, "r");
  if (Stream == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  // The stream's own buffer would only be a second copy of the reads.
  std::setvbuf(Stream, nullptr, _IONBF, 0);
  if (!Buffer) Buffer = std::make_unique<char[]>(ReadChunk);
  return true;
}

bool TextFileC::Refill() {
  BufferPos = 0;
  BufferEnd = 0;
  if (AtEnd || ReadError) return false;
  BufferEnd = std::fread(Buffer.get(), 1, ReadChunk, Stream);
  if (BufferEnd != 0) return true;
  if (std::ferror(Stream))
    ReadError = true;
  else
    AtEnd = true;
  return false;
}

bool TextFileC::OpenWrite() {
  Close();
  Stream = std::fopen(Name.c_str(), "w");
  return Stream != nullptr;
}

LineRead TextFileC::ReadLine(std::string& line) {
  // The wrapper's line read, done here because the wrapper cuts a line at a
  // NUL byte without saying so: a line that starts with NUL would look like
  // the end of the file, and a last line "5 20\0..." like "5 20". Same limits
  // otherwise: at most LineChars characters, through the first line break,
  // CR LF folded to LF.
  line.clear();
  if (Stream == nullptr || Buffer == nullptr || AtEnd) return LineRead::End;
  constexpr std::size_t kNone = ~std::size_t(0);
  std::size_t nul = kNone;
  bool binary = false;
  while (line.size() < static_cast<std::size_t>(LineChars)) {
    if (BufferPos == BufferEnd && !Refill()) break;
    const char* from = Buffer.get() + BufferPos;
    const std::size_t room = std::min(BufferEnd - BufferPos, LineChars - line.size());
    const void* brk = std::memchr(from, '\n', room);
    const std::size_t take = brk != nullptr ? static_cast<std::size_t>(static_cast<const char*>(brk) - from) + 1 : room;
    if (HasBinary(from, take)) {
      binary = true;
      const void* zero = std::memchr(from, 0, take);
      if (zero != nullptr && nul == kNone)
        nul = line.size() + static_cast<std::size_t>(static_cast<const char*>(zero) - from);
    }
    line.append(from, take);
    BufferPos += take;
    if (brk != nullptr) break;
  }
  if (ReadError) {
    line.clear();
    return LineRead::Bad;
  }
  if (line.empty()) return LineRead::End;
  if (nul != kNone) {
    // Shown up to the NUL, as the line's text ends there for any C reader;
    // the rest of the line has been read past, so it is not taken for the next.
    line.resize(nul);
    return LineRead::Bad;
  }
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
    line.erase(line.size() - 2, 1);
  } else if (line.back() == '\r') {
    // CR at the end of a piece: if the file's next byte is LF, fold them.
    if ((BufferPos < BufferEnd || Refill()) && Buffer[BufferPos] == '\n') {
      ++BufferPos;
      line.back() = '\n';
    }
  }
  // A piece without a line break is whole only when the file ends there;
  // otherwise the line was longer than the reader takes.
  if (line.back() != '\n' && !AtEnd) return LineRead::Bad;
  return binary ? LineRead::Bad : LineRead::Line;
}

void TextFileC::Close() {
  if (Stream != nullptr) {
    std::fclose(Stream);
    Stream = nullptr;
  }
  BufferPos = 0;
  BufferEnd = 0;
  AtEnd = false;
  ReadError = false;
}

}  // namespace parvex
