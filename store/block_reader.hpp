// A line reader for large text files read at disk speed: the file comes in
// blocks of 4 MiB and each line is handed out as a view into the block,
// without copying it. Reads regular files only, without blocking on a FIFO.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class BlockLineReader {
 public:
  BlockLineReader() = default;
  ~BlockLineReader();
  BlockLineReader(const BlockLineReader&) = delete;
  BlockLineReader& operator=(const BlockLineReader&) = delete;

  // False with Error() set when the file cannot be opened or is not a
  // regular file.
  bool Open(const std::string& name);
  // The next line without its line break (a CR before it is dropped too);
  // false at the end or on a read error (Error() then non-zero). A line
  // longer than the block is cut into pieces of the block's length.
  bool Next(std::string_view& line);
  // errno of the failure, 0 when none.
  int Error() const { return error_; }

 private:
  bool Refill();
  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // start of the unread part of buf_
  std::size_t end_ = 0;    // end of the data in buf_
  bool eof_ = false;
  int error_ = 0;
};

}  // namespace parvex
