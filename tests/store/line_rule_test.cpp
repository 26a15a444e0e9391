// One acceptance rule for a body line, whoever reads it: the range scan, the
// bitmap load, the fast array load and the text combine must take and refuse
// the same lines with the same message, so no reader writes a file another
// refuses. Each reader may still have limits of its own beyond the rule (the
// bitmap's row width, the fast array's 56-bit k), which are not tested here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "combine/text_combine.hpp"
#include "file_test_support.hpp"
#include "store/candidate_file.hpp"
#include "store/candidate_line.hpp"
#include "store/fast_array_file.hpp"
#include "store/fast_array_index.hpp"

namespace parvex::test {
namespace {

using LineRule = FileTest;

struct LineCase {
  const char* what;
  std::string line;     // one body line of a Minus file, for n = 20 when it is taken
  std::string refusal;  // empty when every reader takes it; "{f}" stands for the file name
};

const std::vector<LineCase>& Cases() {
  static const std::vector<LineCase> cases = {
      {"plain", "5 20\n", ""},
      {"blanks, tabs and plus signs", " +5 \t +20 \t\n", ""},
      {"CR LF", "5 20\r\n", ""},
      {"no final line break", "5 20", ""},
      {"a third column", "5 20 7\n", "Bad line in file {f} - '5 20 7\n'"},
      {"text after n", "5 20x\n", "Bad line in file {f} - '5 20x\n'"},
      {"one number", "5\n", "Bad line in file {f} - '5\n'"},
      {"negative k", "-5 20\n", "Bad line in file {f} - '-5 20\n'"},
      {"negative n", "5 -20\n", "Bad line in file {f} - '5 -20\n'"},
      {"k at 2^63", "9223372036854775808 20\n", "Bad line in file {f} - '9223372036854775808 20\n'"},
      {"even k", "8 20\n", "Even k on line 2 of file {f} - '8 20\n'"},
      {"k = 0", "0 20\n", "Even k on line 2 of file {f} - '0 20\n'"},
      {"n = 0", "5 0\n", "n outside 8 to 9223372036854775806 on line 2 of file {f} - '5 0\n'"},
      {"n below the set-up's 8", "5 7\n", "n outside 8 to 9223372036854775806 on line 2 of file {f} - '5 7\n'"},
      {"n = 2^63 - 1 has no n + 1", "5 9223372036854775807\n",
       "n outside 8 to 9223372036854775806 on line 2 of file {f} - '5 9223372036854775807\n'"},
  };
  return cases;
}

std::string Expected(const LineCase& c, const std::string& file) {
  std::string m = c.refusal;
  if (auto at = m.find("{f}"); at != std::string::npos) m.replace(at, 3, file);
  return m;
}

TEST_F(LineRule, EveryReaderTakesAndRefusesTheSameLines) {
  const std::string header = "9:M:0:2:2\n";
  for (const LineCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const bool taken = c.refusal.empty();
    const std::string in = Path("in.txt");
    const std::string message = Expected(c, in);
    WriteWhole(in, header + c.line);

    ResetJob();
    Job().InputFile = in;
    EXPECT_EQ(RangeScan(Job()), taken);
    if (!taken) {
      EXPECT_EQ(DrainStatus().back(), message);
    }

    ResetJob();
    Job().InputFile = in;
    Job().NMin = 20;
    {
      TestRun t(131, 20, 20, 2, false, Path("o.txt"));
      EXPECT_EQ(LoadBitmap(t.run, Job()), taken);
      if (!taken) {
        EXPECT_EQ(DrainStatus().back(), message);
      }
    }

    ResetJob();
    Job().InputFile = in;
    Job().NMin = 20;
    {
      FastArrayLists lists;
      ASSERT_TRUE(lists.Allocate({1}));
      EXPECT_EQ(LoadFastArray(Job(), lists.Lists(), lists.Count()), taken);
      if (!taken) {
        EXPECT_EQ(DrainStatus().back(), message);
      }
    }

    ResetJob();
    Job().InputFile = in;
    Job().MergeFile = Path("merge.txt");
    Job().OutputFile = Path("out.txt");
    WriteWhole(Job().MergeFile, header);
    EXPECT_EQ(CombineTextFiles(Job()), taken);
    if (taken) {
      std::uint64_t k = 0, n = 0;
      ASSERT_EQ(CheckCandidateLine(c.line, k, n), LineVerdict::Ok);
      EXPECT_EQ(ReadWhole(Job().OutputFile), header + std::to_string(k) + " 20\n");
    } else {
      EXPECT_EQ(DrainStatus().back(), message);
    }
    std::filesystem::remove(Job().OutputFile);
  }
}

// The rule read at the edges of the short "k n" line the writers put and of
// the long way every other line takes: digit counts around 18 and 19, where a
// number can first pass 2^63 - 1 or wrap 2^64, leading zeros, other blanks.
TEST_F(LineRule, ShortAndLongLinesReadAlike) {
  struct Case {
    const char* line;
    LineVerdict verdict;
    std::uint64_t k, n;  // when the line parses
  };
  const Case cases[] = {
      {"999999999999999999 20\n", LineVerdict::Ok, 999999999999999999u, 20},
      {"5 999999999999999999\n", LineVerdict::Ok, 5, 999999999999999999u},
      {"9223372036854775807 20\n", LineVerdict::Ok, 9223372036854775807u, 20},
      {"5 9223372036854775806\n", LineVerdict::Ok, 5, 9223372036854775806u},
      {"9999999999999999999 20\n", LineVerdict::Malformed, 0, 0},
      {"5 9999999999999999999\n", LineVerdict::Malformed, 0, 0},
      {"18446744073709551617 20\n", LineVerdict::Malformed, 0, 0},
      {"0000000000000000000000005 020\n", LineVerdict::Ok, 5, 20},
      {"5  20\n", LineVerdict::Ok, 5, 20},
      {"5\t20\n", LineVerdict::Ok, 5, 20},
      {" 5 20\n", LineVerdict::Ok, 5, 20},
      {"5 20 \n", LineVerdict::Ok, 5, 20},
      {"5 20\r", LineVerdict::Ok, 5, 20},
      {"5 20", LineVerdict::Ok, 5, 20},
      {"6 20\n", LineVerdict::EvenK, 6, 20},
      {"5 2\n0", LineVerdict::Malformed, 0, 0},
      {"5 \n", LineVerdict::Malformed, 0, 0},
      {"5 20 7\n", LineVerdict::Malformed, 0, 0},
      {"\n", LineVerdict::Malformed, 0, 0},
      {"", LineVerdict::Malformed, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t k = 0, n = 0;
    EXPECT_EQ(CheckCandidateLine(c.line, k, n), c.verdict) << c.line;
    if (c.verdict != LineVerdict::Malformed) {
      EXPECT_EQ(k, c.k) << c.line;
      EXPECT_EQ(n, c.n) << c.line;
    }
  }
}

// The line number in a refusal counts the header as line 1 and every body
// line before it, also in a file with many lines.
TEST_F(LineRule, RefusalsNameTheLine) {
  std::string body;
  for (int n = 10; n < 20; ++n) body += "3 " + std::to_string(n) + "\n5 " + std::to_string(n) + "\n";
  WriteWhole(Path("in.txt"), "9:M:0:2:2\n" + body + "6 20\n");
  Job().InputFile = Path("in.txt");
  EXPECT_FALSE(RangeScan(Job()));
  EXPECT_EQ(DrainStatus().back(), "Even k on line 22 of file " + Path("in.txt") + " - '6 20\n'");
  // Binary bytes are shown as '?'.
  EXPECT_EQ(LineRefusal(LineVerdict::EvenK, "f", 7, "4\x01 9\n"), "Even k on line 7 of file f - '4? 9\n'");
}

}  // namespace
}  // namespace parvex::test
