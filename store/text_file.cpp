// Text file wrapper on stdio. The line reader keeps the old 390-byte fgets
// behaviour (long lines in pieces, blank lines as a lone line break) and folds
// CR LF to LF, as a text-mode stream did on the system these files come from,
// but says when a line came back cut short: fgets cuts a line at a NUL byte
// without a word, so a NUL-led last line would pass for the end of the file
// and "5 20\0..." for "5 20".
// A stream belongs to one thread at a time, so the reads skip stdio's lock
// (the _unlocked calls of glibc) and take a line a character at a time
// straight into the string: a resume reads its input twice, line by line,
// and fgets with its locks, copies and length count was most of the cost.
#include "store/text_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace parvex {

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes a text line of these formats never holds.
constexpr bool IsBinary(unsigned char c) { return (c < 0x20 && !IsBlank(static_cast<char>(c))) || c >= 0x7F; }

// The same by table for the line reader's inner loop, with NUL marked apart:
// 1 binary, 2 NUL (binary too).
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = IsBinary(static_cast<unsigned char>(c)) ? (c == 0 ? 3 : 1) : 0;
  return t;
}();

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
  std::setvbuf(Stream, nullptr, _IOFBF, 1 << 20);
  return true;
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
  std::FILE* stream = Stream;
  if (stream == nullptr || feof_unlocked(stream)) return LineRead::End;
  // Gathered in a local buffer and copied once: a combine reads millions of
  // lines, and appending byte by byte to the string costs more than the read.
  char buf[LineChars];
  std::size_t len = 0;
  std::size_t nul = sizeof buf;
  bool binary = false;
  while (len < sizeof buf) {
    const int c = getc_unlocked(stream);
    if (c == EOF) break;
    if (const std::uint8_t cls = kByteClass[static_cast<unsigned char>(c)]; cls != 0) {
      binary = true;
      if (cls == 3 && nul == sizeof buf) nul = len;
    }
    buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (ferror_unlocked(stream)) return LineRead::Bad;
  if (len == 0) return LineRead::End;
  if (nul != sizeof buf) {
    // Shown up to the NUL, as the line's text ends there for any C reader;
    // the rest of the line has been read past, so it is not taken for the next.
    line.assign(buf, nul);
    return LineRead::Bad;
  }
  line.assign(buf, len);
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
    line.erase(line.size() - 2, 1);
  } else if (line.back() == '\r') {
    // CR at the end of a piece: if the stream's next byte is LF, fold them.
    const int c = getc_unlocked(stream);
    if (c == '\n') {
      line.back() = '\n';
    } else if (c != EOF) {
      std::ungetc(c, stream);
    }
  }
  // A piece without a line break is whole only when the file ends there;
  // otherwise the line was longer than the reader takes.
  if (line.back() != '\n' && !feof_unlocked(stream)) return LineRead::Bad;
  return binary ? LineRead::Bad : LineRead::Line;
}

void TextFileC::Close() {
  if (Stream != nullptr) {
    std::fclose(Stream);
    Stream = nullptr;
  }
}

}  // namespace parvex
