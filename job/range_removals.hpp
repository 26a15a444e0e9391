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
// A run that writes a factor file also sends each range's factor hits (32
// bytes a removal, a few a range in the deep regime), and the process that
// writes the file records those whose candidate it still holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arith/strike_hits.hpp"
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

// A range's factor hits as words, appended to out: four a hit (row, bit, p,
// and the exponent times two plus one for a plus number).
inline constexpr std::size_t kFactorHitWords = 4;
void AppendFactorHits(const std::vector<FactorHit>& hits, std::vector<std::uint64_t>& out);

// Before a range's removals are applied to rows: tells sink of every hit
// whose candidate rows still hold, so a candidate that a smaller p of an
// earlier range removed (which the range's process had not learnt yet) gets
// no second line. Several hits on one candidate give one line, the smallest
// p's. A Multi-Math run's plus hits are in the plus rows (the second half).
// Reads rows only; false (and sink told nothing) when the words do not fit.
bool RecordFactorHits(const BitmapRows& rows, bool multiMath, const std::uint64_t* words, std::size_t size,
                      RemovalSink& sink);

}  // namespace parvex
