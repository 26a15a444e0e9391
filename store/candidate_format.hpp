// The three forms a candidate file takes: the sieve's own header
// "p:L:D:2:mask" with "k n" lines, an ABC file ("ABC <expression> // Sieved
// to P", then "k n" lines) and an ABCD file (per n a block "ABCD <expression
// with n> [k0] // Sieved to P", then the difference of each further k to the
// one before). CandidateWriter writes any of them into a TextSink, candidate
// by candidate, at the speed of the plain writer: the ABC body is the same
// "k n" line, the ABCD body one number per line. CandidateDecoder reads any
// of them back to (k, n) under the one line rule, and recovers the form mask
// and the depth from the first line. Cost: no allocation per line; a block
// header per n in ABCD.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ground/run.hpp"
#include "store/candidate_line.hpp"
#include "store/text_sink.hpp"

namespace parvex {

// Today's header line "p:L:D:2:mask\n" of a mask (letter and digit from the
// form table).
std::string CandidateHeaderLine(std::uint64_t p, int mask);

class CandidateWriter {
 public:
  // Writes the first line: headerLine for the header format (the standard
  // line of the mask when empty), the ABC line for ABC; an ABCD file starts
  // with its first block.
  CandidateWriter(TextSink& sink, OutputFormat format, int mask, std::uint64_t p, std::string_view headerLine = {});

  // Starts the candidates of n; k then come in increasing order.
  void Row(std::uint64_t n);
  void Add(std::uint64_t k) {
    if (format_ != OutputFormat::Abcd) {
      sink_.CandidateLine(k, nText_.text, nText_.len);
      return;
    }
    AddDifference(k);
  }
  // Add for a candidate of any n, n never going back: Row when n changes.
  void Add(std::uint64_t k, std::uint64_t n) {
    if (!hasRow_ || n != n_) Row(n);
    Add(k);
  }

 private:
  void AddDifference(std::uint64_t k);

  TextSink& sink_;
  OutputFormat format_;
  int mask_;
  NText nText_{0};
  std::uint64_t n_ = 0;
  bool hasRow_ = false;
  bool blockOpen_ = false;
  std::uint64_t previousK_ = 0;
  // ABCD: "ABCD <expression with n> [" of the row and "] // Sieved to P\n".
  char blockHead_[8 + MaxFormExpressionBytes];
  std::size_t blockHeadLen_ = 0;
  char blockTail_[48];
  std::size_t blockTailLen_ = 0;
};

class CandidateDecoder {
 public:
  enum class Head {
    Ok,
    Unknown,    // no header of any of the three formats (the readers' old message)
    BadTester,  // starts "ABC" but is no ABC or ABCD header
  };
  // Reads the first line of a file.
  Head Start(std::string_view line);
  // p, letter, digit, base 2 and mask; for ABC and ABCD the letter and digit
  // of the mask.
  const CandidateHeader& Header() const { return header_; }
  OutputFormat Format() const { return format_; }

  // The candidate the first line holds (an ABCD block header); false when it
  // holds none. verdict is the line rule's.
  bool FirstCandidate(LineVerdict& verdict, std::uint64_t& k, std::uint64_t& n) const;
  // The candidate of a further line, under the line rule; in an ABCD file a
  // block header of another form or depth, a difference past the largest k
  // or a line that is neither is Malformed.
  LineVerdict Next(std::string_view line, std::uint64_t& k, std::uint64_t& n);

 private:
  CandidateHeader header_;
  OutputFormat format_ = OutputFormat::Header;
  std::uint64_t k_ = 0;
  std::uint64_t n_ = 0;
};

// The message for a first line that starts "ABC" but is no header: names the
// file and line 1.
std::string TesterHeaderRefusal(const std::string& fileName, std::string_view line);

}  // namespace parvex
