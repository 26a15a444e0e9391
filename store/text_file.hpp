// The text file wrapper every text reader and writer uses: a name and an open
// stdio stream, read one line at a time with a 390-byte line read.
#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace parvex {

enum class LineRead {
  End,   // end of the file (or nothing open)
  Line,  // a whole line of text, line break kept when it had one
  Bad,   // a piece of a line too long for the reader, binary bytes, or a read error
};

class DosObjC {
 public:
  DosObjC() = default;
  virtual ~DosObjC() = default;
  void SetName(const std::string& name) { Name = name; }
  const std::string& GetName() const { return Name; }

 protected:
  std::string Name;
};

class TextFileC : public DosObjC {
 public:
  // Line reads return at most this many characters (the rest of a longer line
  // comes back on the next call).
  static constexpr int LineChars = 389;
  // Bytes one read takes from the file.
  static constexpr std::size_t ReadChunk = std::size_t(1) << 18;

  TextFileC() = default;
  ~TextFileC() override;
  TextFileC(const TextFileC&) = delete;
  TextFileC& operator=(const TextFileC&) = delete;

  // Opens a regular file for reading. False (errno set) when it cannot be
  // opened or is not a regular file (a FIFO, a folder, a device): then
  // IsNotRegular() is true.
  bool OpenRead();
  bool OpenWrite();
  // The next line with its line break ("\r\n" comes back as "\n"), at most
  // LineChars characters of it. Tells a line that came back cut short (longer
  // than LineChars, a NUL or another binary byte in it, a read error: Bad,
  // with the piece read, up to a NUL) from a whole one, so no reader takes
  // half a line for a candidate or a NUL for the end of the file. End, with
  // an empty line, at the end of the file or when nothing is open.
  LineRead ReadLine(std::string& line);
  void Close();
  bool IsOpen() const { return Stream != nullptr; }
  std::FILE* GetStream() const { return Stream; }
  bool IsNotRegular() const { return NotRegular; }

 private:
  // Fills the read buffer from the stream; false at the end or on an error
  // (which then sets AtEnd or ReadError).
  bool Refill();

  std::FILE* Stream = nullptr;
  bool NotRegular = false;
  // The reads' own buffer: lines are cut from it by memchr, not a character
  // at a time. AtEnd is set once a read found nothing more, as feof would be.
  std::unique_ptr<char[]> Buffer;
  std::size_t BufferPos = 0;
  std::size_t BufferEnd = 0;
  bool AtEnd = false;
  bool ReadError = false;
};

}  // namespace parvex
