/*
 * Builds benchmark inputs as candidate text files. One path sieves the odd primes up to the trial
 * depth, then draws random odd k for each n and keeps those that none of these primes rules out.
 * The other copies a file and replaces only the text before the header's first colon, where the
 * first path writes its depth.
 */
#include "bench_inputs.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace parvex::bench {

namespace {

std::uint64_t PowMod(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
  std::uint64_t r = 1;
  b %= m;
  for (; e != 0; e >>= 1) {
    if (e & 1) r = static_cast<std::uint64_t>((unsigned __int128)r * b % m);
    b = static_cast<std::uint64_t>((unsigned __int128)b * b % m);
  }
  return r;
}

}  // namespace

bool WriteSparseTwinFile(const std::string& path, const SparseTwinSpec& s, std::uint64_t& count) {
  std::vector<std::uint32_t> primes;
  std::vector<char> composite(s.TrialDepth + 1, 0);
  for (std::uint64_t i = 3; i <= s.TrialDepth; i += 2) {
    if (composite[i]) continue;
    primes.push_back(static_cast<std::uint32_t>(i));
    for (std::uint64_t j = i * i; j <= s.TrialDepth; j += 2 * i) composite[j] = 1;
  }
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%" PRIu64 ":T:0:2:3\n", s.TrialDepth);
  std::mt19937_64 rng(s.Seed);
  std::vector<std::uint32_t> residue(primes.size());
  count = 0;
  for (std::uint64_t n = s.NMin; n <= s.NMax; ++n) {
    // (p + 1) / 2 inverts 2 modulo an odd p, so its n-th power is 2^-n. For p = 7, n = 2: 4^2 mod
    // 7 = 2, so k = 2 gives 2*4-1 = 7 and k = 7-2 = 5 gives 5*4+1 = 21.
    for (std::size_t i = 0; i < primes.size(); ++i)
      residue[i] = static_cast<std::uint32_t>(PowMod((primes[i] + 1) / 2, n, primes[i]));
    std::vector<std::uint64_t> ks;
    // Repeated draws count toward PerN and are dropped after the sort, so an n can end with fewer
    // lines.
    while (ks.size() < s.PerN) {
      std::uint64_t k = 3 + 2 * (rng() % ((s.KMax - 1) / 2));
      bool alive = true;
      if (k >> 32 == 0) {  // a 32-bit remainder is several times faster
        const std::uint32_t k32 = static_cast<std::uint32_t>(k);
        for (std::size_t i = 0; i < primes.size() && alive; ++i) {
          std::uint32_t m = k32 % primes[i];
          alive = m != residue[i] && m != primes[i] - residue[i];
        }
      } else {
        for (std::size_t i = 0; i < primes.size() && alive; ++i) {
          std::uint32_t m = static_cast<std::uint32_t>(k % primes[i]);
          alive = m != residue[i] && m != primes[i] - residue[i];
        }
      }
      if (alive) ks.push_back(k);
    }
    std::sort(ks.begin(), ks.end());
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    for (std::uint64_t k : ks) std::fprintf(f, "%" PRIu64 " %" PRIu64 "\n", k, n);
    count += ks.size();
  }
  const bool ok = std::ferror(f) == 0;
  // fclose flushes the remaining buffer, so its result matters too.
  return std::fclose(f) == 0 && ok;
}

bool MoveRecordedDepth(const std::string& from, const std::string& to, std::uint64_t p) {
  std::ifstream in(from);
  std::string header;
  if (!std::getline(in, header)) return false;
  auto colon = header.find(':');
  if (colon == std::string::npos) return false;
  std::ofstream out(to);
  out << p << header.substr(colon) << '\n' << in.rdbuf();
  return static_cast<bool>(out);
}

}  // namespace parvex::bench
