// Union of two candidate files under the readers' one acceptance rule. Each
// side holds its current candidate; the smaller (n, k), the order the sieve's
// writers use, is written and consumed, equal candidates are written once and
// consumed from both sides, and a candidate repeated within one file is read
// past. Either file may be in any of the three candidate formats (the
// sieve's header, ABC, ABCD); the result is written in the job's format.
// While both files are sorted this is a two-way merge with one line of
// each in memory: one pass, disk speed. A file found out of order sends the
// combine to its second way: both bodies are read again into memory, sorted
// and made unique, so the result is the same sorted union at 16 bytes per
// line. Candidates are written by the writers' CandidateWriter, whatever
// blanks or signs the inputs had, so the output reads back under the same
// rule.
#include "combine/text_combine.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combine/same_file.hpp"
#include "ground/run.hpp"
#include "ground/status.hpp"
#include "platform/sys_error.hpp"
#include "store/candidate_format.hpp"
#include "store/candidate_line.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"
#include "store/text_sink.hpp"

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
  CandidateDecoder decoder;
  bool firstPending = false;  // the first line holds a candidate not yet read (ABCD)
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
  if (side.firstPending) {
    side.firstPending = false;
    LineVerdict verdict = LineVerdict::Ok;
    side.decoder.FirstCandidate(verdict, c.k, c.n);
    if (verdict != LineVerdict::Ok) {
      PostRefusal(side, LineRead::Line, verdict);
      return Step::Failed;
    }
    return Step::Ok;
  }
  const LineRead read = side.file.ReadLine(side.line);
  if (read == LineRead::End) {
    side.ended = true;
    return Step::Ok;
  }
  ++side.lineNumber;
  const LineVerdict verdict = read == LineRead::Bad ? LineVerdict::Malformed : side.decoder.Next(side.line, c.k, c.n);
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

// The first line under the rule a resume applies to it: a header of one of
// the three formats, base 2, a known mask. Messages name the file, as both
// inputs are read the same way. The line stays in side.line for the message
// about an ABCD file's first candidate.
bool ReadHeader(CombineSide& side, CandidateHeader& h) {
  TextFileC& file = side.file;
  const LineRead read = file.ReadLine(side.line);
  const CandidateDecoder::Head head =
      read == LineRead::Line ? side.decoder.Start(side.line) : CandidateDecoder::Head::Unknown;
  if (head == CandidateDecoder::Head::BadTester) {
    PostFailure(TesterHeaderRefusal(file.GetName(), side.line));
    return false;
  }
  if (head != CandidateDecoder::Head::Ok) {
    PostFailure("Unable to parse first line of input data file.");
    return false;
  }
  h = side.decoder.Header();
  std::uint64_t k = 0, n = 0;
  LineVerdict verdict = LineVerdict::Ok;
  side.firstPending = side.decoder.FirstCandidate(verdict, k, n);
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
  if (!ReadHeader(in, inHeader) || !ReadHeader(merge, mergeHeader)) return false;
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
  // The sieve's own header keeps the input's letter and digit as they were.
  char headerLine[96];
  const int headerLen =
      std::snprintf(headerLine, sizeof headerLine, "%" PRId64 ":%c:%d:%d:%d\n", static_cast<std::int64_t>(p),
                    inHeader.letter, inHeader.digit, inHeader.base, inHeader.mask);
  std::optional<TextSink> sink;
  std::optional<CandidateWriter> writer;
  auto writeFailed = [&] {
    PostFailure(OutputFailureText(job.OutputFile, OutputStep::Write, sink->Error()));
    return false;
  };
  // Writes one candidate; false once a write has failed (a full disk).
  auto write = [&](const Candidate& c) {
    writer->Add(c.k, c.n);
    return sink->Ok();
  };
  // Opened again (the partial temporary file dropped) when a file turns out
  // unsorted and the combine starts over in memory.
  auto startOutput = [&] {
    writer.reset();
    sink.reset();
    if (!out.Open(job.OutputFile)) {
      PostFailure(out.FailureText());
      return false;
    }
    sink.emplace(out.Stream());
    writer.emplace(*sink, job.Format, inHeader.mask, p,
                   std::string_view(headerLine, static_cast<std::size_t>(headerLen)));
    return sink->Ok();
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
      if (!write(take->cand)) return writeFailed();
      ++take->taken;
      take->current = false;
    } else {
      // The same candidate in both files: written once, counted for both.
      if (!write(in.cand)) return writeFailed();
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
        if (!ReadHeader(*side, again)) return false;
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
      if (!write(*c)) return writeFailed();
    }
  }

  in.file.Close();
  merge.file.Close();
  if (!sink->Flush()) return writeFailed();
  if (!out.Finish() || !out.Publish()) {
    PostFailure(out.FailureText());
    return false;
  }
  PostStatusF("Combined completed, InFile %" PRId64 " candidates, MergeFile %" PRId64 " candidates", in.taken,
              merge.taken);
  return true;
}

}  // namespace parvex
