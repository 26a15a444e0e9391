// Union of two candidate files under the readers' one acceptance rule. Each
// side holds its current candidate; the smaller (n, k), the order the sieve's
// writers use, is written and consumed, equal candidates are written once and
// consumed from both sides, and a candidate repeated within one file is read
// past. While both files are sorted this is a two-way merge with one line of
// each in memory: one pass, disk speed. A file found out of order sends the
// combine to its second way: both bodies are read again into memory, sorted
// and made unique, so the result is the same sorted union at 16 bytes per
// line. Candidates are written in the writers' form "k n", whatever blanks or
// signs the inputs had, so the output reads back under the same rule.
#include "combine/text_combine.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "combine/same_file.hpp"
#include "ground/run.hpp"
#include "ground/status.hpp"
#include "platform/sys_error.hpp"
#include "store/candidate_line.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"

namespace parvex {

namespace {

// A candidate in the order of the files: by n, then k.
struct Candidate {
  std::uint64_t n = 0;
  std::uint64_t k = 0;
  auto operator<=>(const Candidate&) const = default;
};

enum class Step { Ok, Failed, Unsorted };

struct CombineSide {
  TextFileC file;
  std::string line;
  std::uint64_t lineNumber = 0;  // of the line last read; 1 is the header
  bool ended = false;
  bool current = false;  // cand holds a candidate not yet written
  bool hasPrevious = false;
  Candidate cand;
  std::int64_t taken = 0;
};

// Refuses a line under the readers' rule, or a read that failed: one message
// naming the file and the line.
bool PostRefusal(CombineSide& side, LineRead read, LineVerdict verdict) {
  if (read == LineRead::Bad && std::ferror(side.file.GetStream())) {
    PostFailureF("Read of file %s failed - %s", side.file.GetName().c_str(), SystemErrorText().c_str());
  } else {
    PostFailure(LineRefusal(verdict, side.file.GetName(), side.lineNumber, side.line));
  }
  return false;
}

// The next line of a body as a candidate. End of the file sets `ended`.
Step NextCandidate(CombineSide& side, Candidate& c) {
  const LineRead read = side.file.ReadLine(side.line);
  if (read == LineRead::End) {
    side.ended = true;
    return Step::Ok;
  }
  ++side.lineNumber;
  const LineVerdict verdict = read == LineRead::Bad ? LineVerdict::Malformed : CheckCandidateLine(side.line, c.k, c.n);
  if (verdict != LineVerdict::Ok) {
    PostRefusal(side, read, verdict);
    return Step::Failed;
  }
  return Step::Ok;
}

// Makes the side's next new candidate current. A repeat of the one just read
// is passed over; one that goes back in the order stops the streaming merge.
Step Advance(CombineSide& side) {
  for (;;) {
    Candidate c;
    const Step step = NextCandidate(side, c);
    if (step != Step::Ok || side.ended) return step;
    if (side.hasPrevious && c == side.cand) continue;
    if (side.hasPrevious && c < side.cand) return Step::Unsorted;
    side.cand = c;
    side.current = true;
    side.hasPrevious = true;
    return Step::Ok;
  }
}

// The header under the rule a resume applies to it: five fields, base 2, a
// known mask. Messages name the file, as both inputs are read the same way.
bool ReadHeader(TextFileC& file, CandidateHeader& h) {
  std::string line;
  if (file.ReadLine(line) != LineRead::Line || !ParseCandidateHeader(line, h)) {
    PostFailure("Unable to parse first line of input data file.");
    return false;
  }
  if (h.base != 2) {
    PostFailureF("Data file %s must be a sieve of base 2.", file.GetName().c_str());
    return false;
  }
  if (MathTypeOfFormMask(h.mask) < 0) {
    PostFailureF("Unknown math bit combination in file %s.", file.GetName().c_str());
    return false;
  }
  return true;
}

// Writes one candidate as "k n". The stream's error flag is tested at once:
// a failed flush inside fwrite does not always shorten its count, and errno
// still tells why only now. The output stream belongs to this thread alone,
// so the unlocked calls spare a lock per line.
bool WriteCandidate(std::FILE* out, const Candidate& c) {
  char text[48];
  char* end = PutDecimal(text, c.k);
  *end++ = ' ';
  end = PutDecimal(end, c.n);
  *end++ = '\n';
  const std::size_t len = static_cast<std::size_t>(end - text);
  return fwrite_unlocked(text, 1, len, out) == len && !ferror_unlocked(out);
}

// Every candidate of a body (its header already read), sorted, each once.
Step ReadSortedBody(CombineSide& side, std::vector<Candidate>& all) {
  for (;;) {
    Candidate c;
    const Step step = NextCandidate(side, c);
    if (step != Step::Ok) return step;
    if (side.ended) break;
    all.push_back(c);
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return Step::Ok;
}

}  // namespace

bool CombineTextFiles(const SieveJob& job) {
  PostStatusF("Merging files %s and %s into %s", job.InputFile.c_str(), job.MergeFile.c_str(), job.OutputFile.c_str());
  if (!CheckCombineNamesGiven(job)) return false;
  if (!CheckOutputIsNotInput(job.OutputFile, job.InputFile, job.MergeFile)) return false;

  CombineSide in;
  CombineSide merge;
  in.file.SetName(job.InputFile);
  merge.file.SetName(job.MergeFile);
  if (!in.file.OpenRead()) {
    PostFailureF("Unable to open input file %s.", job.InputFile.c_str());
    return false;
  }
  if (!merge.file.OpenRead()) {
    PostFailureF("Unable to open merge file %s.", job.MergeFile.c_str());
    return false;
  }

  CandidateHeader inHeader;
  CandidateHeader mergeHeader;
  if (!ReadHeader(in.file, inHeader) || !ReadHeader(merge.file, mergeHeader)) return false;
  in.lineNumber = merge.lineNumber = 1;
  // The letter names the form for the user, the mask for the sieve: files
  // that differ in either hold candidates of different numbers.
  if (inHeader.letter != mergeHeader.letter || inHeader.mask != mergeHeader.mask) {
    PostFailure("Inconsistent sieve types in the two input files");
    return false;
  }

  SafeOutputFile out;
  // The combined file is only as deep as the shallower input.
  std::uint64_t p = std::min(inHeader.p, mergeHeader.p);
  auto writeFailed = [&] {
    PostFailure(OutputFailureText(job.OutputFile, OutputStep::Write, errno));
    return false;
  };
  // Opened again (the partial temporary file dropped) when a file turns out
  // unsorted and the combine starts over in memory.
  auto startOutput = [&] {
    if (!out.Open(job.OutputFile)) {
      PostFailure(out.FailureText());
      return false;
    }
    if (std::fprintf(out.Stream(), "%" PRId64 ":%c:%d:%d:%d\n", static_cast<std::int64_t>(p), inHeader.letter,
                     inHeader.digit, inHeader.base, inHeader.mask) < 0) {
      return writeFailed();
    }
    return true;
  };
  if (!startOutput()) return false;

  CombineSide* unsorted = nullptr;
  for (;;) {
    for (CombineSide* side : {&in, &merge}) {
      if (side->ended || side->current) continue;
      const Step step = Advance(*side);
      if (step == Step::Failed) return false;
      if (step == Step::Unsorted) unsorted = side;
      if (unsorted != nullptr) break;
    }
    if (unsorted != nullptr || (in.ended && merge.ended)) break;

    CombineSide* take = nullptr;
    if (in.ended || (!merge.ended && merge.cand < in.cand)) {
      take = &merge;
    } else if (merge.ended || in.cand < merge.cand) {
      take = &in;
    }
    if (take != nullptr) {
      if (!WriteCandidate(out.Stream(), take->cand)) return writeFailed();
      ++take->taken;
      take->current = false;
    } else {
      // The same candidate in both files: written once, counted for both.
      if (!WriteCandidate(out.Stream(), in.cand)) return writeFailed();
      ++in.taken;
      ++merge.taken;
      in.current = false;
      merge.current = false;
    }
  }

  if (unsorted != nullptr) {
    PostStatusF("File %s is not sorted by n and k at line %" PRIu64 "; sorting both files in memory.",
                unsorted->file.GetName().c_str(), unsorted->lineNumber);
    std::vector<Candidate> inAll;
    std::vector<Candidate> mergeAll;
    try {
      for (auto [side, all] : {std::pair{&in, &inAll}, std::pair{&merge, &mergeAll}}) {
        CandidateHeader again;
        side->file.Close();
        side->ended = false;
        if (!side->file.OpenRead()) {
          PostFailureF("Unable to open input file %s.", side->file.GetName().c_str());
          return false;
        }
        // Read under the same rule as the first time: the file may have
        // been replaced since.
        if (!ReadHeader(side->file, again)) return false;
        side->lineNumber = 1;
        if (ReadSortedBody(*side, *all) != Step::Ok) return false;
      }
    } catch (const std::bad_alloc&) {
      PostFailureF("Not enough memory to sort the candidates of files %s and %s.", job.InputFile.c_str(),
                   job.MergeFile.c_str());
      return false;
    }
    if (!startOutput()) return false;
    in.taken = static_cast<std::int64_t>(inAll.size());
    merge.taken = static_cast<std::int64_t>(mergeAll.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < inAll.size() || j < mergeAll.size()) {
      const Candidate* c = nullptr;
      if (j == mergeAll.size() || (i < inAll.size() && inAll[i] < mergeAll[j])) {
        c = &inAll[i++];
      } else if (i == inAll.size() || mergeAll[j] < inAll[i]) {
        c = &mergeAll[j++];
      } else {
        c = &inAll[i++];
        ++j;
      }
      if (!WriteCandidate(out.Stream(), *c)) return writeFailed();
    }
  }

  in.file.Close();
  merge.file.Close();
  if (!out.Finish() || !out.Publish()) {
    PostFailure(out.FailureText());
    return false;
  }
  PostStatusF("Combined completed, InFile %" PRId64 " candidates, MergeFile %" PRId64 " candidates", in.taken,
              merge.taken);
  return true;
}

}  // namespace parvex
