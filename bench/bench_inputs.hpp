// Input files the benchmarks make for themselves: a sparse twin file that is
// a timing twin of a deeply sieved one, and a resume file whose recorded
// depth is moved to where a workload starts.
#pragma once
#include <cstdint>
#include <string>

namespace parvex::bench {

// For every n of NMin .. NMax, PerN random odd k up to KMax whose numbers
// k*2^n-1 and k*2^n+1 have no factor up to TrialDepth (trial by the residues
// 2^-n mod p). The file records depth TrialDepth, what it really is; a resume
// starts it deeper through a start p. Such a file has more candidates than
// one really sieved that deep, but the work per prime (residues for every
// row, a class walk per row and number) is the same.
struct SparseTwinSpec {
  std::uint64_t KMax = 1000000000;
  std::uint64_t PerN = 2000;
  std::uint64_t NMin = 1000, NMax = 1099;
  std::uint64_t TrialDepth = 100000;
  std::uint64_t Seed = 20261215;
};

// Writes the file; returns false when it could not be written. `count`
// receives the number of candidates (duplicate k drawn for one n count once).
bool WriteSparseTwinFile(const std::string& path, const SparseTwinSpec& spec, std::uint64_t& count);

// Copies the candidate file `from` to `to` with the depth in its header
// replaced by p. The survivors are those of a real, shallower sieve; the work
// per prime of a resume from p is the same as from a file sieved that deep.
bool MoveRecordedDepth(const std::string& from, const std::string& to, std::uint64_t p);

}  // namespace parvex::bench
