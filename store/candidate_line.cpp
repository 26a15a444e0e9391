// Hand-written parsers of the candidate formats. scanf's %I64d skips blanks,
// takes a sign and wraps or clamps silently on overflow; these take the same
// blanks, refuse a minus sign (k, n and p are never negative, and "-1" would
// otherwise become 2^64 - 1) and refuse numbers past the signed 64-bit range.
#include "store/candidate_line.hpp"

#include <array>
#include <cinttypes>
#include <climits>
#include <cstdio>

namespace parvex {

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char* PutText(char* out, std::string_view t) {
  for (char ch : t) *out++ = ch;
  return out;
}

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

  // Blanks and at least one digit, up to 2^64 - 1 (a factor's numbers).
  bool Unsigned64(std::uint64_t& v) {
    SkipBlanks();
    return Digits(UINT64_MAX, v);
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

  // A separator with blanks allowed on either side.
  bool Separator(char c) {
    SkipBlanks();
    return Literal(c);
  }

  // A literal character of the format (no blanks skipped, as in scanf).
  bool Literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Nothing but blanks up to the end of the line.
  bool AtEnd() {
    SkipBlanks();
    return pos_ == s_.size();
  }

  // A run of literal text (no blanks skipped).
  bool Text(std::string_view t) {
    if (s_.substr(pos_, t.size()) != t) return false;
    pos_ += t.size();
    return true;
  }

  // Blanks, then a literal run.
  bool Token(std::string_view t) {
    SkipBlanks();
    return Text(t);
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
    const std::uint64_t tenth = limit / 10;
    const std::uint64_t last = limit % 10;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) {
      std::uint64_t d = static_cast<std::uint64_t>(s_[pos_] - '0');
      if (acc > tenth || (acc == tenth && d > last)) return false;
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

FactorLineKind ParseFactorLine(std::string_view line, Factor& f) {
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  if (first == line.size()) return FactorLineKind::Blank;
  if (line[first] == '#') return FactorLineKind::Comment;
  Cursor c(line);
  Factor out;
  char sign = 0;
  if (!c.Unsigned64(out.P) || !c.Separator('|') || !c.Unsigned64(out.K) || !c.Literal('*') || !c.Literal('2') ||
      !c.Literal('^') || !c.Unsigned64(out.E) || !c.AnyChar(sign) || (sign != '+' && sign != '-') || !c.Literal('1') ||
      !c.AtEnd())
    return FactorLineKind::Malformed;
  out.Sign = sign == '+' ? 1 : -1;
  f = out;
  return FactorLineKind::Factor;
}

bool ParseSievedTo(std::string_view line, std::uint64_t& p) {
  constexpr std::string_view kLead = "# sieved to ";
  if (line.substr(0, kLead.size()) != kLead) return false;
  Cursor c(line.substr(kLead.size()));
  std::uint64_t v = 0;
  if (!c.Unsigned64(v) || !c.AtEnd()) return false;
  p = v;
  return true;
}

char* PutFactorLine(char* out, const Factor& f) {
  out = PutDecimal(out, f.P);
  *out++ = ' ';
  *out++ = '|';
  *out++ = ' ';
  out = PutDecimal(out, f.K);
  *out++ = '*';
  *out++ = '2';
  *out++ = '^';
  out = PutDecimal(out, f.E);
  *out++ = f.Sign > 0 ? '+' : '-';
  *out++ = '1';
  *out++ = '\n';
  return out;
}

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

namespace {

// A run of at most 18 digits from p, which cannot pass INT64_MAX; returns the
// end of the run, or null when there is no digit or more than 18.
const char* ShortDigits(const char* p, const char* end, std::uint64_t& v) {
  const char* first = p;
  std::uint64_t acc = 0;
  while (p != end && IsDigit(*p)) acc = acc * 10 + static_cast<std::uint64_t>(*p++ - '0');
  if (p == first || p - first > 18) return nullptr;
  v = acc;
  return p;
}

}  // namespace

LineVerdict CheckCandidateLine(std::string_view line, std::uint64_t& k, std::uint64_t& n) {
  // Nearly every line is "k n\n" as the writers put it: taken without the
  // general parser's blank skipping and overflow checks. Anything else goes
  // the long way, which takes exactly the same lines.
  const char* end = line.data() + line.size();
  if (end != line.data() && end[-1] == '\n') --end;
  std::uint64_t kk = 0, nn = 0;
  const char* p = ShortDigits(line.data(), end, kk);
  if (p != nullptr && p != end && *p == ' ') {
    p = ShortDigits(p + 1, end, nn);
    if (p == end) {
      k = kk;
      n = nn;
      return CheckCandidate(kk, nn);
    }
  }
  Cursor c(line);
  if (!c.Unsigned63(kk) || !c.Unsigned63(nn)) return LineVerdict::Malformed;
  k = kk;
  n = nn;
  // A third column is refused, not skipped: a line "3 10 17" is not a
  // candidate of n = 10 with a comment, it is a file of another format.
  if (!c.AtEnd()) return LineVerdict::Malformed;
  return CheckCandidate(kk, nn);
}

LineVerdict CheckCandidate(std::uint64_t k, std::uint64_t n) {
  if ((k & 1) == 0) return LineVerdict::EvenK;
  if (n < MinCandidateN || n > MaxCandidateN) return LineVerdict::NOutOfRange;
  return LineVerdict::Ok;
}

char* PutFormExpression(char* out, int mask, const std::uint64_t* n) {
  bool first = true;
  for (const FormNumber& number : FormNumbers) {
    if ((mask & number.Bit) == 0) continue;
    if (!first) out = PutText(out, " & ");
    first = false;
    out = PutText(out, "$a*2^");
    if (n != nullptr)
      out = PutDecimal(out, *n + static_cast<std::uint64_t>(static_cast<std::int64_t>(number.RowDelta)));
    else
      out = PutText(out, number.RowDelta == 0 ? "$b" : number.RowDelta > 0 ? "($b+1)" : "($b-1)");
    out = PutText(out, number.Plus ? "+1" : "-1");
  }
  return out;
}

TesterLine ParseTesterHeader(std::string_view line, TesterHeader& header) {
  if (line.substr(0, 3) != "ABC") return TesterLine::NotTester;
  Cursor c(line);
  TesterHeader h;
  if (c.Text("ABCD")) {
    h.format = OutputFormat::Abcd;
  } else {
    c.Text("ABC");
    h.format = OutputFormat::Abc;
  }
  const bool abcd = h.format == OutputFormat::Abcd;
  // Every number: "$a*2^" and its exponent, then the sign and the 1.
  bool hasN = false;
  for (bool first = true;; first = false) {
    if (!first && !c.Token("&")) break;
    if (!c.Token("$a*2^")) return TesterLine::Malformed;
    int delta = 0;
    if (abcd) {
      std::uint64_t e = 0;
      if (!c.Unsigned64(e)) return TesterLine::Malformed;
      if (!hasN) h.n = e;
      hasN = true;
      if (e == h.n + 1) {
        delta = 1;
      } else if (e + 1 == h.n) {
        delta = -1;
      } else if (e != h.n) {
        return TesterLine::Malformed;
      }
    } else if (c.Text("($b+1)")) {
      delta = 1;
    } else if (c.Text("($b-1)")) {
      delta = -1;
    } else if (!c.Text("$b")) {
      return TesterLine::Malformed;
    }
    const bool plus = c.Text("+1");
    if (!plus && !c.Text("-1")) return TesterLine::Malformed;
    int bit = 0;
    for (const FormNumber& number : FormNumbers)
      if (number.RowDelta == delta && number.Plus == plus) bit = number.Bit;
    // A number named twice is a damaged line, not a form.
    if ((h.mask & bit) != 0) return TesterLine::Malformed;
    h.mask |= bit;
  }
  if (abcd && (!c.Token("[") || !c.Unsigned63(h.k) || !c.Token("]"))) return TesterLine::Malformed;
  if (!c.Token("//") || !c.Token("Sieved to") || !c.Unsigned63(h.p) || !c.AtEnd()) return TesterLine::Malformed;
  header = h;
  return TesterLine::Ok;
}

bool ParseKDifference(std::string_view line, std::uint64_t& d) {
  Cursor c(line);
  std::uint64_t v = 0;
  if (!c.Unsigned63(v) || !c.AtEnd()) return false;
  d = v;
  return true;
}

std::string LineRefusal(LineVerdict verdict, const std::string& fileName, std::uint64_t lineNumber,
                        std::string_view line) {
  const std::string shown = PrintableLine(line);
  char where[64];
  std::snprintf(where, sizeof where, "%" PRIu64, lineNumber);
  switch (verdict) {
    case LineVerdict::EvenK:
      return "Even k on line " + std::string(where) + " of file " + fileName + " - '" + shown + "'";
    case LineVerdict::NOutOfRange: {
      char range[96];
      std::snprintf(range, sizeof range, "n outside %" PRIu64 " to %" PRIu64, MinCandidateN, MaxCandidateN);
      return std::string(range) + " on line " + where + " of file " + fileName + " - '" + shown + "'";
    }
    case LineVerdict::Ok:
    case LineVerdict::Malformed:
      break;
  }
  return "Bad line in file " + fileName + " - '" + shown + "'";
}

std::string SieveRangeFault(std::uint64_t kMin, std::uint64_t kMax, std::uint64_t kBase, std::uint64_t nMin,
                            std::uint64_t nMax) {
  char text[160];
  if (kMin < 1) return "K Min must be 1 or larger";
  if (nMin < MinCandidateN) return "N Min must be 8 or larger";
  if ((kMin & 1) == 0) return "K Min must be odd.";
  if ((kMax & 1) == 0) return "K Max must be odd.";
  const std::uint64_t low = kMin > kBase ? kMin : kBase;
  if (kMax < low) {
    std::snprintf(text, sizeof text, "K Min %" PRId64 " is > K Max %" PRId64 ".  Sieve terminating",
                  static_cast<std::int64_t>(low), static_cast<std::int64_t>(kMax));
    return text;
  }
  if (nMax < nMin) {
    std::snprintf(text, sizeof text, "N Min %" PRId64 " is > N Max %" PRId64 ".  Sieve terminating",
                  static_cast<std::int64_t>(nMin), static_cast<std::int64_t>(nMax));
    return text;
  }
  // Past these the files would hold numbers printed as negative, which no
  // reader of this program takes back.
  if (kMax > static_cast<std::uint64_t>(INT64_MAX)) {
    std::snprintf(text, sizeof text, "K Max %" PRIu64 " is beyond %" PRId64 ", the largest k a candidate file holds.",
                  kMax, INT64_MAX);
    return text;
  }
  if (nMax > MaxCandidateN) {
    std::snprintf(text, sizeof text, "N Max %" PRIu64 " is beyond %" PRIu64 ", the largest n a candidate file holds.",
                  nMax, MaxCandidateN);
    return text;
  }
  return {};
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
