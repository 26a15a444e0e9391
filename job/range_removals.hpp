// What one range of p removed, as a message another process can apply. A
// process keeps a snapshot of its bitmaps from before the range; after it,
// the removals are snapshot & ~bitmap, encoded either as the bit positions
// (8 bytes per removal: the deep, sparse regime) or as the whole difference
// bitmap (8 bytes per word: the dense start, where most words change), by
// whichever is smaller. Applying a range's removals in the order of p keeps
// a file exact at the depth it records. A process that learns the others'
// removals now and then (Learn) strikes fewer live candidates and sends
// smaller messages. Cost per range: one pass over the
// bitmaps and the snapshot; memory: one snapshot, the size of the bitmaps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ground/run.hpp"

namespace parvex {

// Every row of a run's bitmaps in one order (the minus bitmap's rows, then a
// Multi-Math run's plus rows), each Words 64-bit words wide.
struct BitmapRows {
  std::vector<std::uint64_t*> Rows;
  std::uint64_t Words = 0;
  std::uint64_t TotalWords() const { return Rows.size() * Words; }
};
BitmapRows RowsOfRun(const SieveRun& run);

// The two encodings, the first word of a message.
enum class RemovalEncoding : std::uint64_t { Positions = 0, Words = 1 };

class RemovalSnapshot {
 public:
  // Copies the rows as they stand now.
  void Take(const BitmapRows& rows);
  // Writes the removals since the snapshot to out (encoding, count, then the
  // positions or words) and moves the snapshot up to the rows. Returns the
  // number of removed bits.
  std::uint64_t Diff(const BitmapRows& rows, std::vector<std::uint64_t>& out);
  // Applies another process's removals (a Diff message) to the rows and the
  // snapshot alike: they become known here, and the next Diff does not
  // count them as this process's own. False when the message does not fit.
  bool Learn(const BitmapRows& rows, const std::uint64_t* message, std::size_t size);

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint64_t> positions_, dense_;
};

// Clears in rows every bit a Diff message names; false (and nothing
// changed) when the message does not fit the rows.
bool ApplyRemovals(const BitmapRows& rows, const std::uint64_t* message, std::size_t size);

}  // namespace parvex
