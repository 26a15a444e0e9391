// Text file wrapper on stdio. The line reader keeps the old 390-byte fgets
// behaviour (long lines in pieces, blank lines as a lone line break) and folds
// CR LF to LF, as a text-mode stream did on the system these files come from.
// A stream belongs to one thread at a time, so the reads skip stdio's lock
// (the _unlocked calls of glibc) and take a line a character at a time
// straight into the string: a resume reads its input twice, line by line,
// and fgets with its locks, copies and length count was most of the cost.
#include "store/text_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parvex {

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

bool TextFileC::ReadLine(std::string& line) {
  line.clear();
  if (Stream == nullptr) return false;
  if (feof_unlocked(Stream)) return true;
  // What fgets read into a buffer of LineChars + 1: up to LineChars
  // characters, through the first line break.
  std::size_t nul = std::string::npos;
  while (line.size() < static_cast<std::size_t>(LineChars)) {
    const int c = getc_unlocked(Stream);
    if (c == EOF) break;
    if (c == 0 && nul == std::string::npos) nul = line.size();
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A NUL byte inside the line ends it early, like the C string it was.
  if (nul != std::string::npos) line.resize(nul);
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
    line.erase(line.size() - 2, 1);
  } else if (!line.empty() && line.back() == '\r') {
    // CR at the end of a piece: if the stream's next byte is LF, fold them.
    int c = getc_unlocked(Stream);
    if (c == '\n') {
      line.back() = '\n';
    } else if (c != EOF) {
      std::ungetc(c, Stream);
    }
  }
  return true;
}

void TextFileC::Close() {
  if (Stream != nullptr) {
    std::fclose(Stream);
    Stream = nullptr;
  }
}

}  // namespace parvex
