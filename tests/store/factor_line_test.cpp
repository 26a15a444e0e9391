// Factor lines: the forms other sieves write, what is refused, and the
// writer's lines reading back as what was written.
#include <gtest/gtest.h>

#include <string>

#include "store/candidate_line.hpp"

namespace parvex {
namespace {

TEST(FactorLine, ParsesTheCommonFormAndRefusesTheRest) {
  struct Case {
    const char* line;
    FactorLineKind kind;
    Factor f;
  };
  const Case cases[] = {
      {"7 | 3*2^4+1", FactorLineKind::Factor, {7, 3, 4, +1}},
      {"13|5*2^3-1", FactorLineKind::Factor, {13, 5, 3, -1}},
      {"  13 |  5*2^3-1 \r", FactorLineKind::Factor, {13, 5, 3, -1}},
      {"18446744073709551557 | 18446744073709551556*2^18446744073709551556+1",
       FactorLineKind::Factor,
       {18446744073709551557ull, 18446744073709551556ull, 18446744073709551556ull, +1}},
      {"# sieved to 1000", FactorLineKind::Comment, {}},
      {"  # any comment", FactorLineKind::Comment, {}},
      {"", FactorLineKind::Blank, {}},
      {" \t", FactorLineKind::Blank, {}},
      {"18446744073709551616 | 3*2^4+1", FactorLineKind::Malformed, {}},  // p past 2^64 - 1
      {"-7 | 3*2^4+1", FactorLineKind::Malformed, {}},
      {"7 | 3*2^4", FactorLineKind::Malformed, {}},
      {"7 | 3*2^4+2", FactorLineKind::Malformed, {}},
      {"7 | 3*3^4+1", FactorLineKind::Malformed, {}},
      {"7 | 3 * 2^4+1", FactorLineKind::Malformed, {}},
      {"7 | 3*2^4+1 x", FactorLineKind::Malformed, {}},
      {"7 3*2^4+1", FactorLineKind::Malformed, {}},
      {"3 20", FactorLineKind::Malformed, {}},  // a candidate line is no factor
  };
  for (const Case& c : cases) {
    Factor f{99, 99, 99, 1};
    EXPECT_EQ(ParseFactorLine(c.line, f), c.kind) << c.line;
    if (c.kind == FactorLineKind::Factor) EXPECT_EQ(f, c.f) << c.line;
  }
}

TEST(FactorLine, SievedToComment) {
  std::uint64_t p = 0;
  EXPECT_TRUE(ParseSievedTo("# sieved to 123456789", p));
  EXPECT_EQ(p, 123456789u);
  EXPECT_FALSE(ParseSievedTo("# sieved to", p));
  EXPECT_FALSE(ParseSievedTo("# sieved to 12x", p));
  EXPECT_FALSE(ParseSievedTo("# Sieved to 12", p));
}

TEST(FactorLine, WrittenLinesReadBack) {
  const Factor written[] = {{7, 3, 4, +1}, {13, 5, 3, -1}, {~0ull, ~0ull, ~0ull, -1}, {2, 1, 0, +1}};
  for (const Factor& f : written) {
    char buf[MaxFactorLineBytes];
    const std::string line(buf, PutFactorLine(buf, f));
    ASSERT_EQ(line.back(), '\n');
    Factor back;
    EXPECT_EQ(ParseFactorLine(std::string_view(line).substr(0, line.size() - 1), back), FactorLineKind::Factor) << line;
    EXPECT_EQ(back, f) << line;
  }
  char buf[MaxFactorLineBytes];
  EXPECT_EQ(std::string(buf, PutFactorLine(buf, {13, 5, 3, -1})), "13 | 5*2^3-1\n");
}

}  // namespace
}  // namespace parvex
