// Checks factor files line by line. Each line costs a parse and one modular
// power (about 40 Montgomery squarings for n near 10^12, 20 for n near
// 10^6): a single core checks a few million lines a second, slower than a
// disk delivers them, so the reading thread copies the lines into chunks of
// about a megabyte and the cores check a batch of chunks side by side. The
// reports of the chunks merge in file order, so the invalid lines named are
// the first ones whatever thread found them. Memory: a batch of chunks, a
// few megabytes per core.
#include "job/factor_verify.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>

#include "arith/factor_check.hpp"
#include "platform/sys_error.hpp"
#include "store/block_reader.hpp"
#include "store/candidate_line.hpp"

namespace parvex {

namespace {

constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
constexpr unsigned kMaxThreads = 16;
constexpr unsigned kChunksPerThread = 4;  // a batch: enough chunks to keep every thread busy

// Why a well-formed line fails, or null when it holds.
const char* FactorFault(const Factor& f) {
  if (FactorHolds(f)) return nullptr;
  if (f.P < 2 || f.K == 0) return "P or K out of range";
  using u128 = unsigned __int128;
  if (f.E < 64 && static_cast<u128>(f.P) >= (static_cast<u128>(f.K) << f.E) + static_cast<u128>(f.Sign))
    return "P is not smaller than the number";
  return "P does not divide the number";
}

// Whole lines of one file, each ended by '\n', and the number of the first.
struct Chunk {
  std::string text;
  std::uint64_t firstLine = 0;
  std::uint64_t lines = 0, valid = 0, invalid = 0;
  std::vector<FactorCheckReport::Bad> firstInvalid;
};

void CheckChunk(Chunk& c, const std::string& file, std::size_t keepInvalid) {
  std::string_view rest(c.text);
  std::uint64_t lineNumber = c.firstLine;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 1);
    const std::uint64_t number = lineNumber++;
    Factor f;
    const FactorLineKind kind = ParseFactorLine(line, f);
    if (kind == FactorLineKind::Comment || kind == FactorLineKind::Blank) continue;
    ++c.lines;
    const char* fault = kind == FactorLineKind::Factor ? FactorFault(f) : "not a factor line";
    if (fault == nullptr) {
      ++c.valid;
      continue;
    }
    ++c.invalid;
    if (c.firstInvalid.size() < keepInvalid) c.firstInvalid.push_back({file, number, PrintableLine(line), fault});
  }
}

// Checks the first used chunks on up to threads threads, then adds them to
// the report in order. The chunks keep their buffers for the next batch:
// fresh megabytes would cost their page faults each time.
void CheckBatch(std::vector<Chunk>& batch, std::size_t used, const std::string& file, std::size_t keepInvalid,
                unsigned threads, FactorCheckReport& report) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < used;) CheckChunk(batch[i], file, keepInvalid);
  };
  std::vector<std::thread> helpers;
  const unsigned extra = std::min<unsigned>(threads, static_cast<unsigned>(used)) - 1;
  for (unsigned t = 0; t < extra; ++t) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();
  for (std::size_t i = 0; i < used; ++i) {
    Chunk& c = batch[i];
    report.Lines += c.lines;
    report.Valid += c.valid;
    report.Invalid += c.invalid;
    for (auto& bad : c.firstInvalid)
      if (report.FirstInvalid.size() < keepInvalid) report.FirstInvalid.push_back(std::move(bad));
    c.text.clear();
    c.lines = c.valid = c.invalid = 0;
    c.firstInvalid.clear();
  }
}

}  // namespace

FactorCheckReport VerifyFactorFiles(const std::vector<std::string>& files, std::size_t keepInvalid) {
  FactorCheckReport report;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  const std::size_t batchChunks = static_cast<std::size_t>(threads) * kChunksPerThread;
  std::vector<Chunk> batch(batchChunks);
  for (Chunk& c : batch) c.text.reserve(kChunkBytes + 4096);
  for (const std::string& name : files) {
    BlockLineReader reader;
    if (!reader.Open(name)) {
      report.Unreadable.push_back(name + " - " + SystemErrorText(reader.Error()));
      continue;
    }
    std::string_view line;
    std::uint64_t lineNumber = 0;
    std::size_t used = 0;
    bool more = true;
    while (more) {
      Chunk& c = batch[used];
      c.firstLine = lineNumber + 1;
      while (c.text.size() < kChunkBytes && (more = reader.Next(line))) {
        ++lineNumber;
        c.text.append(line);
        c.text.push_back('\n');
      }
      if (!c.text.empty()) ++used;
      if (used == batchChunks || (!more && used != 0)) {
        CheckBatch(batch, used, name, keepInvalid, threads, report);
        used = 0;
      }
    }
    if (reader.Error() != 0) report.Unreadable.push_back(name + " - " + SystemErrorText(reader.Error()));
  }
  return report;
}

}  // namespace parvex
