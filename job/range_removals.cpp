// Range removals: diffed against a snapshot, encoded, applied; a range's
// factor hits encoded and recorded.
#include "job/range_removals.hpp"

#include <algorithm>
#include <bit>

namespace parvex {

BitmapRows RowsOfRun(const SieveRun& run) {
  BitmapRows r;
  r.Words = run.RowBytes / 8;
  const std::uint64_t rows = run.MultiMath ? run.NCount + 2 : run.NCount;
  for (std::uint64_t i = 0; i < rows; ++i) r.Rows.push_back(run.MinusRows[i]);
  if (run.MultiMath)
    for (std::uint64_t i = 0; i < rows; ++i) r.Rows.push_back(run.PlusRows[i]);
  return r;
}

void RemovalSnapshot::Take(const BitmapRows& rows) {
  words_.resize(rows.TotalWords());
  for (std::size_t i = 0; i < rows.Rows.size(); ++i)
    std::copy(rows.Rows[i], rows.Rows[i] + rows.Words, words_.begin() + static_cast<std::ptrdiff_t>(i * rows.Words));
}

// One pass: the difference words go into one buffer, the positions into a
// list that is given up once it would be the larger message; the smaller is
// copied out.
std::uint64_t RemovalSnapshot::Diff(const BitmapRows& rows, std::vector<std::uint64_t>& out) {
  const std::uint64_t total = rows.TotalWords();
  dense_.resize(total);
  positions_.clear();
  bool sparse = true;
  std::uint64_t removed = 0;
  for (std::size_t i = 0; i < rows.Rows.size(); ++i) {
    const std::uint64_t* row = rows.Rows[i];
    std::uint64_t* snap = words_.data() + i * rows.Words;
    std::uint64_t* diff = dense_.data() + i * rows.Words;
    for (std::uint64_t w = 0; w < rows.Words; ++w) {
      const std::uint64_t d = snap[w] & ~row[w];
      diff[w] = d;
      if (d == 0) continue;
      snap[w] = row[w];
      removed += static_cast<std::uint64_t>(std::popcount(d));
      if (!sparse) continue;
      if (removed > total) {
        sparse = false;
        continue;
      }
      const std::uint64_t base = (i * rows.Words + w) * 64;
      for (std::uint64_t b = d; b != 0; b &= b - 1)
        positions_.push_back(base + static_cast<std::uint64_t>(std::countr_zero(b)));
    }
  }
  const std::vector<std::uint64_t>& body = sparse ? positions_ : dense_;
  out.resize(2 + body.size());
  out[0] = static_cast<std::uint64_t>(sparse ? RemovalEncoding::Positions : RemovalEncoding::Words);
  out[1] = body.size();
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return removed;
}

bool RemovalSnapshot::Learn(const BitmapRows& rows, const std::uint64_t* message, std::size_t size) {
  BitmapRows own;
  own.Words = rows.Words;
  for (std::size_t i = 0; i < rows.Rows.size(); ++i) own.Rows.push_back(words_.data() + i * rows.Words);
  if (words_.size() != rows.TotalWords() || !ApplyRemovals(own, message, size)) return false;
  return ApplyRemovals(rows, message, size);
}

bool ApplyRemovals(const BitmapRows& rows, const std::uint64_t* message, std::size_t size) {
  if (size < 2) return false;
  const std::uint64_t total = rows.TotalWords();
  const std::uint64_t count = message[1];
  if (count != size - 2) return false;
  const std::uint64_t* data = message + 2;
  if (message[0] == static_cast<std::uint64_t>(RemovalEncoding::Words)) {
    if (count != total) return false;
    for (std::size_t i = 0; i < rows.Rows.size(); ++i) {
      std::uint64_t* row = rows.Rows[i];
      const std::uint64_t* d = data + i * rows.Words;
      for (std::uint64_t w = 0; w < rows.Words; ++w) row[w] &= ~d[w];
    }
    return true;
  }
  if (message[0] != static_cast<std::uint64_t>(RemovalEncoding::Positions)) return false;
  for (std::uint64_t i = 0; i < count; ++i)
    if (data[i] >= total * 64) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t word = data[i] >> 6;
    rows.Rows[word / rows.Words][word % rows.Words] &= ~(std::uint64_t(1) << (data[i] & 63));
  }
  return true;
}

void AppendFactorHits(const std::vector<FactorHit>& hits, std::vector<std::uint64_t>& out) {
  out.reserve(out.size() + hits.size() * kFactorHitWords);
  for (const FactorHit& h : hits) {
    out.push_back(h.Row);
    out.push_back(h.Bit);
    out.push_back(h.P);
    out.push_back(h.Exp << 1 | (h.Plus ? 1 : 0));
  }
}

bool RecordFactorHits(const BitmapRows& rows, bool multiMath, const std::uint64_t* words, std::size_t size,
                      RemovalSink& sink) {
  if (size % kFactorHitWords != 0) return false;
  const std::uint64_t perBitmap = multiMath ? rows.Rows.size() / 2 : rows.Rows.size();
  struct Keyed {
    std::uint64_t row;  // index into rows
    FactorHit hit;
  };
  std::vector<Keyed> hits;
  hits.reserve(size / kFactorHitWords);
  for (std::size_t i = 0; i < size; i += kFactorHitWords) {
    const FactorHit h{words[i], words[i + 1], words[i + 2], words[i + 3] >> 1, (words[i + 3] & 1) != 0};
    if (h.Row >= perBitmap || h.Bit >= rows.Words * 64) return false;
    hits.push_back({multiMath && h.Plus ? perBitmap + h.Row : h.Row, h});
  }
  // By candidate, each one's smallest p first.
  std::sort(hits.begin(), hits.end(), [](const Keyed& a, const Keyed& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.hit.Bit != b.hit.Bit) return a.hit.Bit < b.hit.Bit;
    return a.hit.P < b.hit.P;
  });
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Keyed& k = hits[i];
    if (i != 0 && hits[i - 1].row == k.row && hits[i - 1].hit.Bit == k.hit.Bit) continue;
    if ((rows.Rows[k.row][k.hit.Bit >> 6] >> (k.hit.Bit & 63) & 1) != 0) sink.Removed(k.hit);
  }
  return true;
}

}  // namespace parvex
