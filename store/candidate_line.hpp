// Line readers and parsers of the candidate text formats: the header
// "p:L:D:2:mask", the body line "k n", the ABC header and the ABCD block
// header and k difference the primality testers read, and the Multi-Math
// parameter line "p|kMin|kMax|nMin|nMax". Numbers are parsed by hand with overflow checks, so
// a damaged file is refused instead of wrapping around; the parsers accept what
// the old scanf formats accepted (leading blanks before a number, anything
// after the last field) and nothing more. On top of them CheckCandidateLine is
// the stricter rule every reader of a body line applies. Also the integer
// formatting the writers use. Cost: one pass over each line, no allocation.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ground/factor.hpp"
#include "ground/run.hpp"
#include "store/text_file.hpp"

namespace parvex {

struct CandidateHeader {
  std::uint64_t p = 0;
  char letter = 0;
  int digit = 0;
  int base = 0;
  int mask = 0;
};

// "%I64d:%c:%d:%d:%d": false unless all five fields convert. p must be a
// non-negative signed 64-bit number; the three integers fit an int.
bool ParseCandidateHeader(std::string_view line, CandidateHeader& header);

// "%I64d %I64d": false unless k and n both convert as non-negative signed
// 64-bit numbers.
bool ParseCandidateLine(std::string_view line, std::uint64_t& k, std::uint64_t& n);

// The n a candidate file may hold. The set-up refuses n below 8; above, n + 1
// (the neighbour of the CC, SG and Multi-Math forms) must still be a signed
// 64-bit number, the writers' format, or a sieve would write lines its own
// resume refuses.
inline constexpr std::uint64_t MinCandidateN = 8;
inline constexpr std::uint64_t MaxCandidateN = static_cast<std::uint64_t>(INT64_MAX) - 1;

enum class LineVerdict {
  Ok,
  Malformed,    // not "k n" with blanks only around and between the numbers
  EvenK,        // k is even: no candidate of any form, and no bit of the bitmap
  NOutOfRange,  // n outside MinCandidateN .. MaxCandidateN
};

// The one rule for a body line, applied by every reader of candidate files
// (range scan, bitmap load, fast array load, text combine), so a line one of
// them takes is taken by all: k and n as ParseCandidateLine reads them,
// nothing but blanks after n, k odd, n within the range above. k and n are set
// whenever the line parses, whatever the verdict.
LineVerdict CheckCandidateLine(std::string_view line, std::uint64_t& k, std::uint64_t& n);

// The same rule for a candidate read in another form (an ABCD line): k odd,
// n within the range above.
LineVerdict CheckCandidate(std::uint64_t k, std::uint64_t n);

// The failure message for a refused line of fileName. A malformed line keeps
// the readers' "Bad line in file %s - '%s'"; the others say what is wrong and
// on which line (1 is the header). The line is shown through PrintableLine.
std::string LineRefusal(LineVerdict verdict, const std::string& fileName, std::uint64_t lineNumber,
                        std::string_view line);

// The ranges a sieve job may have, checked in the set-up's order; the empty
// string when they are fine, else the message that refuses them. Shared by the
// set-up of new and resumed sieves and by the Multi-Math merge, so the merge
// never writes a set its resume refuses. kBase is the first k of a bitmap row.
std::string SieveRangeFault(std::uint64_t kMin, std::uint64_t kMax, std::uint64_t kBase, std::uint64_t nMin,
                            std::uint64_t nMax);

// The numbers of a form mask as the testers' expressions, joined by " & " (all
// must be prime), in the order of FormNumbers: "$a*2^$b+1 & $a*2^$b-1" for
// twins, the neighbours as "$a*2^($b+1)-1" and "$a*2^($b-1)-1". With n given
// (an ABCD block) the exponents are written as numbers: "$a*2^1001-1". Writes
// at out, returns the end; needs at most MaxFormExpressionBytes.
inline constexpr std::size_t MaxFormExpressionBytes = 6 * (8 + 20 + 5);
char* PutFormExpression(char* out, int mask, const std::uint64_t* n);

// The first line of an ABC file, "ABC <expression> // Sieved to P", or of an
// ABCD block, "ABCD <expression with n> [k] // Sieved to P". The mask is read
// back from the expression; in an ABCD block the first number names n, as the
// writer puts a number of n itself first (every form has one).
struct TesterHeader {
  OutputFormat format = OutputFormat::Abc;
  int mask = 0;
  std::uint64_t p = 0;
  std::uint64_t n = 0;  // ABCD only
  std::uint64_t k = 0;  // ABCD only: the block's first k
};
enum class TesterLine {
  NotTester,  // the line does not start with "ABC"
  Ok,
  Malformed,  // starts with "ABC" but is no header of either format
};
TesterLine ParseTesterHeader(std::string_view line, TesterHeader& header);

// An ABCD body line: one number, the difference to the previous k, with only
// blanks around it.
bool ParseKDifference(std::string_view line, std::uint64_t& d);

// "%I64d|%I64d|%I64d|%I64d|%I64d" into p, KMin, KMax, NMin, NMax.
bool ParseMultiMathParams(std::string_view line, std::uint64_t values[5]);

// A line of a factor file, without its line break: "P | K*2^E+1" or
// "P | K*2^E-1" (blanks around the bar, numbers up to 2^64 - 1), a comment
// starting with '#', or a blank line.
enum class FactorLineKind { Factor, Comment, Blank, Malformed };
FactorLineKind ParseFactorLine(std::string_view line, Factor& f);
// The depth comment "# sieved to P".
bool ParseSievedTo(std::string_view line, std::uint64_t& p);
// Writes "P | K*2^E+1\n" (or -1) at out; returns the end. Needs at most
// MaxFactorLineBytes.
inline constexpr std::size_t MaxFactorLineBytes = 3 * 20 + 10;
char* PutFactorLine(char* out, const Factor& f);

// A line as it may be shown in a log message: control bytes (but the tab and
// the final line break) and bytes outside ASCII become '?'.
std::string PrintableLine(std::string_view line);

// Writes v in decimal at out; returns the end. Needs at most 20 bytes.
inline char* PutDecimal(char* out, std::uint64_t v) {
  char tmp[20];
  int i = 20;
  do {
    tmp[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int j = i; j < 20; ++j) *out++ = tmp[j];
  return out;
}

}  // namespace parvex
