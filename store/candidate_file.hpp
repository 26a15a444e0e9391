// Candidate text files: "p:L:D:2:mask" then "k n" per survivor, by n then k.
// The range scan sets the job from a file to resume (and recognises a
// Multi-Math header file), the bitmap load fills a run's bitmap(s), the
// writers save a run at checkpoints and at the end. Every output is written to
// a temporary file and renamed into place, so a failed save leaves the last
// good file whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parvex {

struct SieveJob;
struct SieveRun;

// The candidates of a single-form file as the range scan read them, so the
// bitmap load of a resume need not read the file again: per run of equal n
// its n, and the k of the run in file order as 16-bit steps from the k before
// (a k that does not follow within 65534 is written whole after an escape).
// Compact on purpose: the words are fresh memory, and at 8 bytes a candidate
// its page faults cost as much as reading the file again. Only a file up to
// CapBytes is kept; past that the scan drops what it kept and the load reads
// the file as before.
class KeptCandidates {
 public:
  // A sorted file takes 2 bytes a candidate and 16 a run of n, so 256 MB
  // keeps some 100 million candidates, a text file beyond 1 GB, while the
  // cap still bounds what a huge or oddly ordered file holds beside its
  // bitmap. Such a file is read twice, as it always was.
  static constexpr std::uint64_t DefaultCapBytes = std::uint64_t(256) << 20;

  explicit KeptCandidates(std::uint64_t capBytes = DefaultCapBytes) : cap_(capBytes) {}

  // True when the scan kept the whole file.
  bool Complete() const { return complete_; }
  // Bytes in use. Room reserved but never written costs no memory.
  std::uint64_t Bytes() const {
    return words_.size() * sizeof(std::uint16_t) + (runN_.size() + runEnd_.size()) * sizeof(std::uint64_t);
  }
  // Frees everything; a load then reads the file.
  void Release();

  // For the range scan: Begin (with the file's size, to reserve room once),
  // then Add for every candidate, then Finish.
  void Begin(std::uint64_t fileBytes);
  void Add(std::uint64_t k, std::uint64_t n) {
    if (dropped_) return;
    if (runN_.empty() || runN_.back() != n) {
      runN_.push_back(n);
      runEnd_.push_back(words_.size());
      previousK_ = 0;
    }
    if (k > previousK_ && k - previousK_ < Escape) {
      words_.push_back(static_cast<std::uint16_t>(k - previousK_));
    } else {
      words_.push_back(Escape);
      for (int shift = 0; shift < 64; shift += 16) words_.push_back(static_cast<std::uint16_t>(k >> shift));
    }
    previousK_ = k;
    runEnd_.back() = words_.size();
    if (words_.size() * sizeof(std::uint16_t) + runN_.size() * 2 * sizeof(std::uint64_t) > cap_) Drop();
  }
  void Finish() { complete_ = !dropped_; }

  // Hands every candidate to take(k, n) in file order; false as soon as take
  // refuses one.
  template <class Take>
  bool ForEach(Take take) const {
    std::size_t i = 0;
    for (std::size_t r = 0; r < runN_.size(); ++r) {
      std::uint64_t k = 0;
      while (i < runEnd_[r]) {
        const std::uint16_t w = words_[i++];
        if (w != Escape) {
          k += w;
        } else {
          k = 0;
          for (int shift = 0; shift < 64; shift += 16) k |= std::uint64_t(words_[i++]) << shift;
        }
        if (!take(k, runN_[r])) return false;
      }
    }
    return true;
  }

 private:
  static constexpr std::uint16_t Escape = 0xFFFF;
  void Drop();

  std::uint64_t cap_;
  bool dropped_ = false;
  bool complete_ = false;
  std::uint64_t previousK_ = 0;
  std::vector<std::uint16_t> words_;
  std::vector<std::uint64_t> runN_;
  std::vector<std::uint64_t> runEnd_;  // index in words_ one past each run
};

// Reads Job().InputFile and sets KMin..NMax, KBase, FormMask, MathType,
// MultiMath, GeneratorP, CurrentP and NCounts; posts the '&' record. False
// after posting the failure message. With keep, a single-form file's
// candidates are also kept there (within its cap) for LoadBitmap.
bool RangeScan(SieveJob& job, KeptCandidates* keep = nullptr);

// Loads Job().InputFile into the run's bitmap(s) (the reference files for a
// Multi-Math header); sets CandidatesLeft. False after posting the message.
// With kept complete, a single-form run is filled from it under the same
// checks instead of reading the file again, and kept is released.
bool LoadBitmap(const SieveRun& run, SieveJob& job, KeptCandidates* kept = nullptr);

// The two writers of a bitmap run at sieve depth p: single-form runs write the
// candidate file, Multi-Math runs the files of their set.
bool CheckpointWriter(const SieveRun& run, std::uint64_t p);
bool OutputWriter(const SieveRun& run, std::uint64_t p);

// The single-form candidate file of a bitmap run.
bool WriteCandidateFile(const SieveRun& run, std::uint64_t p, bool checkpoint);

// A checkpoint of a running sieve: the checkpoint writer when
// Job().CheckpointOnly is set at this moment, else the output writer.
bool SaveCheckpoint(const SieveRun& run, std::uint64_t p);

}  // namespace parvex
