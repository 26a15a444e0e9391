// Two-way merge of sorted candidate files. Each side holds its current line
// and that line's k and n; the smaller (n, k) is written and consumed, equal
// candidates are written once and consumed from both sides. Lines are copied
// as read (CR LF already folded to LF by the reader), so the combine never
// reformats a candidate. Cost: one pass over both files, two lines of memory
// plus the output stream's buffer.
#include "combine/text_combine.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "combine/same_file.hpp"
#include "job/sieve_job.hpp"
#include "job/status.hpp"
#include "platform/sys_error.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"

namespace parvex {

namespace {

struct CandidateHeader {
  std::int64_t p = 0;
  char letter = 0;
  int digit = 0;
  int base = 0;
  int mask = 0;
};

bool ParseHeader(const std::string& line, CandidateHeader& h) {
  return std::sscanf(line.c_str(), "%" SCNd64 ":%c:%d:%d:%d", &h.p, &h.letter, &h.digit, &h.base, &h.mask) == 5;
}

// "k n" with plain digits is by far the common line, and scanning it by hand
// keeps the combine at disk speed; anything else (signs, extra blanks, very
// long numbers, trailing text) goes to sscanf, so both paths accept exactly
// the same lines with the same values.
bool ParseBodyLine(const std::string& line, std::uint64_t& k, std::uint64_t& n) {
  const char* s = line.c_str();
  const char* end = s + line.size();
  auto digits = [&](const char*& c, std::uint64_t& v) {
    const char* start = c;
    v = 0;
    while (c < end && *c >= '0' && *c <= '9' && c - start < 18) v = v * 10 + static_cast<std::uint64_t>(*c++ - '0');
    return c > start && (c == end || *c < '0' || *c > '9');
  };
  const char* c = s;
  if (digits(c, k) && c < end && *c == ' ' && digits(++c, n) && (c == end || (*c == '\n' && c + 1 == end))) {
    return true;
  }
  std::int64_t sk = 0;
  std::int64_t sn = 0;
  if (std::sscanf(s, "%" SCNd64 " %" SCNd64, &sk, &sn) != 2) return false;
  k = static_cast<std::uint64_t>(sk);
  n = static_cast<std::uint64_t>(sn);
  return true;
}

struct CombineSide {
  TextFileC file;
  std::string line;  // the current line; empty when there is none
  bool ended = false;
  std::uint64_t k = 0;
  std::uint64_t n = 0;
  std::int64_t taken = 0;
};

// Reads the side's next line and parses it. An empty read ends the side; a
// read error is a failure, not the end of the file, or a damaged disk would
// silently drop the rest of the candidates.
bool Advance(CombineSide& side) {
  side.file.ReadLine(side.line);
  if (side.line.empty()) {
    if (std::ferror(side.file.GetStream())) {
      PostFailureF("Read of file %s failed - %s", side.file.GetName().c_str(), SystemErrorText().c_str());
      return false;
    }
    side.ended = true;
    return true;
  }
  if (!ParseBodyLine(side.line, side.k, side.n)) {
    PostFailureF("Bad line in file %s - '%s'", side.file.GetName().c_str(), side.line.c_str());
    return false;
  }
  return true;
}

// Copies a line as read. A last line without a line break gets one, or the
// next line written would run into it and both candidates would be lost.
// The stream's error flag is tested at once: a failed flush inside fwrite
// does not always shorten its count, and errno still tells why only now.
bool WriteLine(std::FILE* out, const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) return false;
  if (line.back() != '\n' && std::fputc('\n', out) == EOF) return false;
  return !std::ferror(out);
}

}  // namespace

bool CombineTextFiles() {
  const SieveJob& job = Job();
  PostStatusF("Merging files %s and %s into %s", job.InputFile.c_str(), job.MergeFile.c_str(), job.OutputFile.c_str());
  if (!CheckCombineNamesGiven()) return false;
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
  std::string first;
  in.file.ReadLine(first);
  if (!ParseHeader(first, inHeader)) {
    PostFailure("Unable to parse first line of input data file.");
    return false;
  }
  merge.file.ReadLine(first);
  if (!ParseHeader(first, mergeHeader)) {
    PostFailure("Unable to parse first line of input data file.");
    return false;
  }
  if (inHeader.letter != mergeHeader.letter) {
    PostFailure("Inconsistent sieve types in the two input files");
    return false;
  }

  SafeOutputFile out;
  if (!out.Open(job.OutputFile)) {
    PostFailure(out.FailureText());
    return false;
  }
  // The combined file is only as deep as the shallower input.
  std::uint64_t p = std::min(static_cast<std::uint64_t>(inHeader.p), static_cast<std::uint64_t>(mergeHeader.p));
  auto writeFailed = [&] {
    PostFailure(OutputFailureText(job.OutputFile, OutputStep::Write, errno));
    return false;
  };
  if (std::fprintf(out.Stream(), "%" PRId64 ":%c:%d:%d:%d\n", static_cast<std::int64_t>(p), inHeader.letter,
                   inHeader.digit, inHeader.base, inHeader.mask) < 0) {
    return writeFailed();
  }
  for (;;) {
    if (!in.ended && in.line.empty() && !Advance(in)) return false;
    if (!merge.ended && merge.line.empty() && !Advance(merge)) return false;
    if (in.ended && merge.ended) break;

    CombineSide* take = nullptr;
    if (in.ended) {
      take = &merge;
    } else if (merge.ended) {
      take = &in;
    } else if (merge.n < in.n) {
      take = &merge;
    } else if (in.n < merge.n) {
      take = &in;
    } else if (in.k < merge.k) {
      take = &in;
    } else if (merge.k < in.k) {
      take = &merge;
    }
    if (take != nullptr) {
      if (!WriteLine(out.Stream(), take->line)) return writeFailed();
      ++take->taken;
      take->line.clear();
    } else {
      // The same candidate in both files: written once, counted for both.
      if (!WriteLine(out.Stream(), in.line)) return writeFailed();
      ++in.taken;
      ++merge.taken;
      in.line.clear();
      merge.line.clear();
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
