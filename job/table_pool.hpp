// Residue tables for the pipeline's slots. A table is written whole before it
// is read, so it is never cleared; a fresh one costs its page faults, a reused
// one nothing, and the striker never needs more than a couple beyond the ones
// being computed, so the pool holds Threads + 2 tables.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/large_buffer.hpp"

namespace parvex {

class TablePool {
 public:
  // words: 64-bit words per table; cap: tables made before Take refuses.
  TablePool(std::size_t words, std::size_t cap) : words_(words), cap_(cap) {}
  // A table, or an empty buffer when the pool is at its size and none is
  // free; force (the shutdown's drain, which strikes nothing until every
  // worker is done) makes one beyond the size. Throws std::bad_alloc when the
  // system has no memory for a new one.
  LargeBuffer Take(bool force);
  // Takes a table back for the next Take; an empty buffer is ignored.
  void Give(LargeBuffer t);

  std::size_t Made() const { return made_; }
  std::size_t Free() const { return free_.size(); }

 private:
  std::size_t words_, cap_, made_ = 0;
  std::vector<LargeBuffer> free_;
};

}  // namespace parvex
