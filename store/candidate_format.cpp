// Writer and decoder of the three candidate file formats. The writer keeps
// the header and ABC bodies on TextSink's "k n" line and formats each ABCD
// block header once per n from pieces built when the row starts, so every
// format writes at disk speed. The decoder hands every body line to the
// parsers of store/candidate_line.cpp and the line rule, so a file is taken
// or refused alike by every reader, whatever its format.
#include "store/candidate_format.hpp"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

namespace parvex {

namespace {

// " // Sieved to P" and its line break.
std::size_t PutSievedTo(char* out, std::uint64_t p) {
  char* end = out;
  for (char c : std::string_view(" // Sieved to ")) *end++ = c;
  end = PutDecimal(end, p);
  *end++ = '\n';
  return static_cast<std::size_t>(end - out);
}

}  // namespace

std::string CandidateHeaderLine(std::uint64_t p, int mask) {
  char head[96];
  const int len = std::snprintf(head, sizeof head, "%" PRId64 ":%c:%c:2:%d\n", static_cast<std::int64_t>(p),
                                FormLetter(mask), ChainDigit(mask), mask);
  return std::string(head, static_cast<std::size_t>(len));
}

CandidateWriter::CandidateWriter(TextSink& sink, OutputFormat format, int mask, std::uint64_t p,
                                 std::string_view headerLine)
    : sink_(sink), format_(format), mask_(mask) {
  switch (format_) {
    case OutputFormat::Header: {
      const std::string standard = headerLine.empty() ? CandidateHeaderLine(p, mask) : std::string();
      const std::string_view line = headerLine.empty() ? std::string_view(standard) : headerLine;
      sink_.Append(line.data(), line.size());
      break;
    }
    case OutputFormat::Abc: {
      char head[8 + MaxFormExpressionBytes + 48];
      char* end = head;
      for (char c : std::string_view("ABC ")) *end++ = c;
      end = PutFormExpression(end, mask, nullptr);
      end += PutSievedTo(end, p);
      sink_.Append(head, static_cast<std::size_t>(end - head));
      break;
    }
    case OutputFormat::Abcd: {
      char* end = blockTail_;
      *end++ = ']';
      end += PutSievedTo(end, p);
      blockTailLen_ = static_cast<std::size_t>(end - blockTail_);
      break;
    }
  }
}

void CandidateWriter::Row(std::uint64_t n) {
  n_ = n;
  hasRow_ = true;
  if (format_ != OutputFormat::Abcd) {
    nText_ = NText(n);
    return;
  }
  blockOpen_ = false;
  char* end = blockHead_;
  for (char c : std::string_view("ABCD ")) *end++ = c;
  end = PutFormExpression(end, mask_, &n);
  *end++ = ' ';
  *end++ = '[';
  blockHeadLen_ = static_cast<std::size_t>(end - blockHead_);
}

void CandidateWriter::AddDifference(std::uint64_t k) {
  if (!blockOpen_) {
    char* at = sink_.Reserve(blockHeadLen_ + 20 + blockTailLen_);
    std::memcpy(at, blockHead_, blockHeadLen_);
    at = PutDecimal(at + blockHeadLen_, k);
    std::memcpy(at, blockTail_, blockTailLen_);
    sink_.Commit(at + blockTailLen_);
    blockOpen_ = true;
  } else {
    char* at = sink_.Reserve(21);
    at = PutDecimal(at, k - previousK_);
    *at++ = '\n';
    sink_.Commit(at);
  }
  previousK_ = k;
}

CandidateDecoder::Head CandidateDecoder::Start(std::string_view line) {
  TesterHeader tester;
  switch (ParseTesterHeader(line, tester)) {
    case TesterLine::NotTester: {
      CandidateHeader h;
      if (!ParseCandidateHeader(line, h)) return Head::Unknown;
      header_ = h;
      format_ = OutputFormat::Header;
      return Head::Ok;
    }
    case TesterLine::Malformed:
      return Head::BadTester;
    case TesterLine::Ok:
      break;
  }
  header_ = CandidateHeader{tester.p, FormLetter(tester.mask), ChainDigit(tester.mask) - '0', 2, tester.mask};
  format_ = tester.format;
  k_ = tester.k;
  n_ = tester.n;
  return Head::Ok;
}

bool CandidateDecoder::FirstCandidate(LineVerdict& verdict, std::uint64_t& k, std::uint64_t& n) const {
  if (format_ != OutputFormat::Abcd) return false;
  k = k_;
  n = n_;
  verdict = CheckCandidate(k, n);
  return true;
}

LineVerdict CandidateDecoder::Next(std::string_view line, std::uint64_t& k, std::uint64_t& n) {
  if (format_ != OutputFormat::Abcd) return CheckCandidateLine(line, k, n);
  TesterHeader block;
  switch (ParseTesterHeader(line, block)) {
    case TesterLine::Ok:
      // One file holds one form at one depth; a block naming others is a
      // different file pasted in.
      if (block.format != OutputFormat::Abcd || block.mask != header_.mask || block.p != header_.p)
        return LineVerdict::Malformed;
      k_ = block.k;
      n_ = block.n;
      break;
    case TesterLine::Malformed:
      return LineVerdict::Malformed;
    case TesterLine::NotTester: {
      std::uint64_t d = 0;
      if (!ParseKDifference(line, d) || d > static_cast<std::uint64_t>(INT64_MAX) - k_) return LineVerdict::Malformed;
      k_ += d;
      break;
    }
  }
  k = k_;
  n = n_;
  return CheckCandidate(k, n);
}

std::string TesterHeaderRefusal(const std::string& fileName, std::string_view line) {
  return "Bad ABC or ABCD header on line 1 of file " + fileName + " - '" + PrintableLine(line) + "'";
}

}  // namespace parvex
