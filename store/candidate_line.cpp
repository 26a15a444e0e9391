// Hand-written parsers of the candidate formats. scanf's %I64d skips blanks,
// takes a sign and wraps or clamps silently on overflow; these take the same
// blanks, refuse a minus sign (k, n and p are never negative, and "-1" would
// otherwise become 2^64 - 1) and refuse numbers past the signed 64-bit range.
#include "store/candidate_line.hpp"

#include <climits>
#include <cstdio>

namespace parvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes a text line of these formats never holds.
bool IsBinary(unsigned char c) { return (c < 0x20 && !IsBlank(static_cast<char>(c))) || c >= 0x7F; }

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  // Like %I64d for a value that must not be negative: blanks, an optional '+',
  // at least one digit, at most INT64_MAX.
  bool Unsigned63(std::uint64_t& v) {
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == '+') ++pos_;
    return Digits(static_cast<std::uint64_t>(INT64_MAX), v);
  }

  // Like %d: blanks, an optional sign, at least one digit, within int.
  bool Int(int& v) {
    SkipBlanks();
    bool negative = false;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
    std::uint64_t magnitude = 0;
    if (!Digits(negative ? std::uint64_t(INT_MAX) + 1 : std::uint64_t(INT_MAX), magnitude)) return false;
    v = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
    return true;
  }

  // A literal character of the format (no blanks skipped, as in scanf).
  bool Literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // %c: any one character.
  bool AnyChar(char& c) {
    if (pos_ >= s_.size()) return false;
    c = s_[pos_++];
    return true;
  }

 private:
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }

  bool Digits(std::uint64_t limit, std::uint64_t& v) {
    if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return false;
    std::uint64_t acc = 0;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) {
      std::uint64_t d = static_cast<std::uint64_t>(s_[pos_] - '0');
      if (acc > (limit - d) / 10) return false;
      acc = acc * 10 + d;
      ++pos_;
    }
    v = acc;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ParseCandidateHeader(std::string_view line, CandidateHeader& header) {
  Cursor c(line);
  CandidateHeader h;
  if (!c.Unsigned63(h.p) || !c.Literal(':') || !c.AnyChar(h.letter) || !c.Literal(':') || !c.Int(h.digit) ||
      !c.Literal(':') || !c.Int(h.base) || !c.Literal(':') || !c.Int(h.mask))
    return false;
  header = h;
  return true;
}

bool ParseCandidateLine(std::string_view line, std::uint64_t& k, std::uint64_t& n) {
  Cursor c(line);
  std::uint64_t kk = 0, nn = 0;
  // The blank between the two numbers of the format matches any run of
  // blanks, which the second number's own blank skipping already does.
  if (!c.Unsigned63(kk) || !c.Unsigned63(nn)) return false;
  k = kk;
  n = nn;
  return true;
}

bool ParseMultiMathParams(std::string_view line, std::uint64_t values[5]) {
  Cursor c(line);
  std::uint64_t v[5];
  for (int i = 0; i < 5; ++i) {
    if (i > 0 && !c.Literal('|')) return false;
    if (!c.Unsigned63(v[i])) return false;
  }
  for (int i = 0; i < 5; ++i) values[i] = v[i];
  return true;
}

LineRead NextLine(TextFileC& file, std::string& line) {
  if (!file.ReadLine(line)) return LineRead::End;
  std::FILE* stream = file.GetStream();
  if (line.empty()) {
    // The wrapper returns an empty string at the end of the file, but also for
    // a line that begins with a NUL byte or when a read fails.
    return feof_unlocked(stream) && !ferror_unlocked(stream) ? LineRead::End : LineRead::Bad;
  }
  // A piece without a line break is whole only when the file ends there;
  // otherwise the line was longer than the reader takes, or a NUL cut it.
  if (line.back() != '\n' && !feof_unlocked(stream)) return LineRead::Bad;
  if (ferror_unlocked(stream)) return LineRead::Bad;
  for (char ch : line)
    if (IsBinary(static_cast<unsigned char>(ch))) return LineRead::Bad;
  return LineRead::Line;
}

std::string PrintableLine(std::string_view line) {
  std::string out(line);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    bool finalBreak = c == '\n' && i + 1 == out.size();
    if (!finalBreak && c != '\t' && (c < 0x20 || c >= 0x7F)) out[i] = '?';
  }
  return out;
}

}  // namespace parvex
