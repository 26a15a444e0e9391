// The union of two candidate text files: order, duplicates, depth, the header
// fields taken from the input, the refusals, and that a failure part-way
// (bad line, full disk) leaves the output name as it was.
#include "combine/text_combine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combine/combine_job.hpp"
#include "combine_fixture.hpp"

namespace parvex::test {
namespace {

using TextCombine = CombineFixture;

struct UnionCase {
  const char* what;
  std::string in;
  std::string merge;
  std::string out;
  int inCount;
  int mergeCount;
};

TEST_F(TextCombine, WritesTheSortedUnionAtTheSmallerDepth) {
  const std::vector<UnionCase> cases = {
      {"input shallower: its p, letter, digit, base and mask", "500000000:T:0:2:3\n3 10\n", "700000000:T:3:2:3\n5 10\n",
       "500000000:T:0:2:3\n3 10\n5 10\n", 1, 1},
      {"merge shallower: its p, still the input's fields", "700000000:S:0:2:10\n5 10\n", "500000000:S:3:2:10\n3 10\n",
       "500000000:S:0:2:10\n3 10\n5 10\n", 1, 1},
      {"the largest p", "9223372036854775807:T:0:2:3\n", "9223372036854775806:T:0:2:3\n",
       "9223372036854775806:T:0:2:3\n", 0, 0},
      {"duplicates once, counted for both; n before k", "9:T:0:2:3\n3 10\n7 10\n5 11\n",
       "9:T:0:2:3\n5 10\n7 10\n3 11\n9 12\n", "9:T:0:2:3\n3 10\n5 10\n7 10\n3 11\n5 11\n9 12\n", 3, 4},
      {"a smaller n wins over a smaller k", "9:T:0:2:3\n9 10\n", "9:T:0:2:3\n3 11\n", "9:T:0:2:3\n9 10\n3 11\n", 1, 1},
      {"both bodies empty", "9:T:0:2:3\n", "9:T:0:2:3\n", "9:T:0:2:3\n", 0, 0},
      {"input body empty", "9:T:0:2:3\n", "9:T:0:2:3\n3 10\n5 12\n", "9:T:0:2:3\n3 10\n5 12\n", 0, 2},
      {"merge body empty", "9:T:0:2:3\n3 10\n5 12\n", "9:T:0:2:3\n", "9:T:0:2:3\n3 10\n5 12\n", 2, 0},
      {"CR LF read, LF written", "9:T:0:2:3\r\n3 10\r\n7 10\r\n", "9:T:0:2:3\r\n5 10\r\n",
       "9:T:0:2:3\n3 10\n5 10\n7 10\n", 2, 1},
      {"a last line without a line break does not run into the next", "9:T:0:2:3\n3 10", "9:T:0:2:3\n5 10\n",
       "9:T:0:2:3\n3 10\n5 10\n", 1, 1},
      {"lines written in the writers' form, ordered by value", "9:T:0:2:3\n+5 10 \n011 10\n",
       "9:T:0:2:3\n3  10\n 7\t10\n", "9:T:0:2:3\n3 10\n5 10\n7 10\n11 10\n", 2, 2},
      {"19-digit numbers ordered by value", "9:T:0:2:3\n1000000000000000001 10\n", "9:T:0:2:3\n999999999999999999 10\n",
       "9:T:0:2:3\n999999999999999999 10\n1000000000000000001 10\n", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TheStatusQueue().Clear();
    posted_.clear();
    ResetJobFailed();
    Write("in", c.in);
    Write("merge", c.merge);
    EXPECT_TRUE(CombineTextFiles(Job()));
    EXPECT_FALSE(JobFailed());
    EXPECT_EQ(Read("out"), c.out);
    auto lines = Posted();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Merging files " + Path("in") + " and " + Path("merge") + " into " + Path("out"));
    EXPECT_EQ(lines.back(), "Combined completed, InFile " + std::to_string(c.inCount) + " candidates, MergeFile " +
                                std::to_string(c.mergeCount) + " candidates");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "merge", "out"}));
  }
}

// Unsorted or repeated candidates still give the sorted union, each candidate
// once, counted once for each file that holds it. A repeat right after itself
// is passed over while streaming; anything out of order sends the combine to
// its in-memory sort, which it says.
TEST_F(TextCombine, UnsortedOrRepeatedInputsGiveTheSortedUnion) {
  struct Case {
    const char* what;
    std::string in, merge, out;
    int inCount, mergeCount;
    std::string sortedFile;  // the file reported out of order, or empty
  };
  const std::string h = "9:T:0:2:3\n";
  const std::vector<Case> cases = {
      {"a line repeated in the input", h + "3 10\n3 10\n5 10\n", h + "5 10\n", h + "3 10\n5 10\n", 2, 1, ""},
      {"a repeat written differently", h + "3 10\n+3  10\n", h, h + "3 10\n", 1, 0, ""},
      {"k goes back within one n", h + "5 10\n3 10\n", h + "7 10\n", h + "3 10\n5 10\n7 10\n", 2, 1, "in"},
      {"n goes back in the merge file", h + "3 11\n", h + "5 12\n7 10\n3 11\n", h + "7 10\n3 11\n5 12\n", 1, 3,
       "merge"},
      {"a repeat further back", h + "3 10\n5 10\n3 10\n", h + "5 10\n", h + "3 10\n5 10\n", 2, 1, "in"},
      {"both unsorted, overlapping, repeated", h + "9 12\n3 10\n9 12\n5 11\n", h + "5 11\n9 12\n3 10\n3 10\n",
       h + "3 10\n5 11\n9 12\n", 3, 3, "in"},
      {"unsorted only after the end of the other file", h + "3 10\n", h + "3 10\n5 12\n3 11\n",
       h + "3 10\n3 11\n5 12\n", 1, 3, "merge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TheStatusQueue().Clear();
    posted_.clear();
    ResetJobFailed();
    Write("in", c.in);
    Write("merge", c.merge);
    Write("out", "OLD OUTPUT\n");
    EXPECT_TRUE(CombineTextFiles(Job())) << AllPosted();
    EXPECT_EQ(Read("out"), c.out);
    const auto lines = Posted();
    EXPECT_EQ(lines.back(), "Combined completed, InFile " + std::to_string(c.inCount) + " candidates, MergeFile " +
                                std::to_string(c.mergeCount) + " candidates");
    bool toldUnsorted = false;
    for (const auto& l : lines) toldUnsorted = toldUnsorted || l.find("is not sorted") != std::string::npos;
    EXPECT_EQ(toldUnsorted, !c.sortedFile.empty());
    if (!c.sortedFile.empty()) {
      EXPECT_TRUE(AllPosted().find("File " + Path(c.sortedFile) + " is not sorted") != std::string::npos)
          << AllPosted();
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "merge", "out"}));
  }
}

TEST_F(TextCombine, AFileCombinedWithItselfIsWrittenOnceAndCountedTwice) {
  const std::string file = "123:J:0:2:11\n3 100\n15 100\n7 101\n";
  Write("in", file);
  Job().MergeFile = Path("in");
  ASSERT_TRUE(CombineTextFiles(Job()));
  EXPECT_EQ(Read("out"), file);
  EXPECT_TRUE(WasPosted("Combined completed, InFile 3 candidates, MergeFile 3 candidates"));
}

// An ABC file combines with a header file as two header files do, the
// output in the job's format; an ABCD input, out of order, is sorted like any
// other.
TEST_F(TextCombine, ReadsEveryFormatAndWritesTheJobsFormat) {
  Write("in", "ABC $a*2^$b+1 & $a*2^$b-1 // Sieved to 700\n3 10\n7 10\n5 12\n");
  Write("merge", "500:T:0:2:3\n5 10\n7 10\n9 11\n");
  ASSERT_TRUE(CombineTextFiles(Job())) << AllPosted();
  EXPECT_EQ(Read("out"), "500:T:0:2:3\n3 10\n5 10\n7 10\n9 11\n5 12\n");
  EXPECT_TRUE(WasPosted("Combined completed, InFile 3 candidates, MergeFile 3 candidates"));

  Job().Format = OutputFormat::Abcd;
  ASSERT_TRUE(CombineTextFiles(Job())) << AllPosted();
  EXPECT_EQ(Read("out"),
            "ABCD $a*2^10+1 & $a*2^10-1 [3] // Sieved to 500\n2\n2\n"
            "ABCD $a*2^11+1 & $a*2^11-1 [9] // Sieved to 500\n"
            "ABCD $a*2^12+1 & $a*2^12-1 [5] // Sieved to 500\n");

  Job().Format = OutputFormat::Abc;
  Write("in", "ABCD $a*2^12+1 & $a*2^12-1 [5] // Sieved to 600\nABCD $a*2^10+1 & $a*2^10-1 [3] // Sieved to 600\n4\n");
  ASSERT_TRUE(CombineTextFiles(Job())) << AllPosted();
  EXPECT_EQ(Read("out"), "ABC $a*2^$b+1 & $a*2^$b-1 // Sieved to 500\n3 10\n5 10\n7 10\n9 11\n5 12\n");
}

// Each refusal posts its message, fails the job and leaves an earlier output
// file exactly as it was, with no temporary file beside it.
TEST_F(TextCombine, RefusalsLeaveTheOldOutputUntouched) {
  struct Refusal {
    const char* what;
    std::string in;
    std::string merge;
    std::string message;  // "{in}" / "{merge}" stand for the file names
  };
  const std::vector<Refusal> cases = {
      {"letters differ", "9:T:0:2:3\n3 10\n", "9:S:0:2:10\n3 10\n", "Inconsistent sieve types in the two input files"},
      {"input header of four fields", "9:T:0:2\n3 10\n", "9:T:0:2:3\n",
       "Unable to parse first line of input data file."},
      {"merge header of four fields", "9:T:0:2:3\n", "9:T:0:2\n", "Unable to parse first line of input data file."},
      {"input of size 0", "", "9:T:0:2:3\n", "Unable to parse first line of input data file."},
      {"bad line in the merge file, named with that line", "9:T:0:2:3\n3 10\n5 10\n7 10\n",
       "9:T:0:2:3\n5 10\n6 x\n9 10\n", "Bad line in file {merge} - '6 x\n'"},
      {"blank line in the input", "9:T:0:2:3\n3 10\n\n5 10\n", "9:T:0:2:3\n7 10\n", "Bad line in file {in} - '\n'"},
      {"a line that starts with a NUL byte", "9:T:0:2:3\n3 10\n", std::string("9:T:0:2:3\n5 10\n\0 7 10\n9 10\n", 27),
       "Bad line in file {merge} - ''"},
      {"a last line that starts with a NUL byte", std::string("9:T:0:2:3\n3 10\n\0 7 10", 21), "9:T:0:2:3\n",
       "Bad line in file {in} - ''"},
      {"a line longer than the reader takes", "9:T:0:2:3\n3 10" + std::string(400, ' ') + "\n5 10\n", "9:T:0:2:3\n",
       "Bad line in file {in} - '3 10" + std::string(385, ' ') + "'"},
      {"same letter, other mask", "9:T:0:2:3\n", "9:T:0:2:11\n", "Inconsistent sieve types in the two input files"},
      {"base 10", "9:T:0:10:3\n", "9:T:0:2:3\n", "Data file {in} must be a sieve of base 2."},
      {"unknown mask", "9:T:0:2:3\n", "9:T:0:2:4\n", "Unknown math bit combination in file {merge}."},
      {"negative p", "-1:T:0:2:3\n", "9:T:0:2:3\n", "Unable to parse first line of input data file."},
      {"p past signed 64 bits", "9:T:0:2:3\n", "9223372036854775808:T:0:2:3\n",
       "Unable to parse first line of input data file."},
      {"even k", "9:T:0:2:3\n3 10\n", "9:T:0:2:3\n5 10\n8 10\n", "Even k on line 3 of file {merge} - '8 10\n'"},
      {"k at 2^63", "9:T:0:2:3\n9223372036854775809 10\n", "9:T:0:2:3\n",
       "Bad line in file {in} - '9223372036854775809 10\n'"},
      {"n = 0", "9:T:0:2:3\n3 0\n", "9:T:0:2:3\n",
       "n outside 8 to 9223372036854775806 on line 2 of file {in} - '3 0\n'"},
      {"negative n", "9:T:0:2:3\n3 -10\n", "9:T:0:2:3\n", "Bad line in file {in} - '3 -10\n'"},
      {"a third column", "9:T:0:2:3\n3 10 1\n", "9:T:0:2:3\n", "Bad line in file {in} - '3 10 1\n'"},
      {"an ABC header without its depth", "ABC $a*2^$b+1 & $a*2^$b-1\n3 10\n", "9:T:0:2:3\n",
       "Bad ABC or ABCD header on line 1 of file {in} - 'ABC $a*2^$b+1 & $a*2^$b-1\n'"},
      {"an ABC file of another form", "9:T:0:2:3\n", "ABC $a*2^$b-1 // Sieved to 9\n3 10\n",
       "Inconsistent sieve types in the two input files"},
      {"an ABCD first k that is even", "9:T:0:2:3\n", "ABCD $a*2^10-1 & $a*2^10+1 [4] // Sieved to 9\n",
       "Even k on line 1 of file {merge} - 'ABCD $a*2^10-1 & $a*2^10+1 [4] // Sieved to 9\n'"},
      {"a bad line after the input turned out unsorted", "9:T:0:2:3\n5 10\n3 10\n7 10\nx\n", "9:T:0:2:3\n",
       "Bad line in file {in} - 'x\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TheStatusQueue().Clear();
    posted_.clear();
    ResetJobFailed();
    Write("in", c.in);
    Write("merge", c.merge);
    Write("out", "OLD OUTPUT\n");
    std::string message = c.message;
    for (auto [key, name] : {std::pair{"{in}", "in"}, std::pair{"{merge}", "merge"}}) {
      auto at = message.find(key);
      if (at != std::string::npos) message.replace(at, std::string(key).size(), Path(name));
    }
    EXPECT_FALSE(CombineTextFiles(Job()));
    EXPECT_TRUE(JobFailed());
    EXPECT_TRUE(WasPosted(message)) << AllPosted();
    EXPECT_EQ(Read("out"), "OLD OUTPUT\n");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "merge", "out"}));
  }
}

TEST_F(TextCombine, MissingNamesAndUnopenableFiles) {
  Write("in", "9:T:0:2:3\n");
  Write("merge", "9:T:0:2:3\n");
  struct Case {
    std::string in, merge, out, message;
  };
  const std::vector<Case> cases = {
      {"", Path("merge"), Path("out"), "Input file name is required."},
      {Path("in"), "", Path("out"), "Input merge file name is required."},
      {Path("in"), Path("merge"), "", "Output file name is required."},
      {Path("none"), Path("merge"), Path("out"), "Unable to open input file " + Path("none") + "."},
      {Path("in"), Path("none"), Path("out"), "Unable to open merge file " + Path("none") + "."},
      {Path("in"), Path("merge"), Path("nodir/out"),
       "Unable to open output file " + Path("nodir/out") + " - No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TheStatusQueue().Clear();
    posted_.clear();
    ResetJobFailed();
    Job().InputFile = c.in;
    Job().MergeFile = c.merge;
    Job().OutputFile = c.out;
    EXPECT_FALSE(CombineTextFiles(Job()));
    EXPECT_TRUE(JobFailed());
    EXPECT_EQ(Posted().back(), c.message);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "merge"}));
  }
}

TEST_F(TextCombine, RefusesAnOutputThatIsOneOfTheInputs) {
  const std::string in = "9:T:0:2:3\n3 10\n";
  Write("in", in);
  Write("merge", "9:T:0:2:3\n5 10\n");
  Job().OutputFile = Path("in");
  EXPECT_FALSE(CombineTextFiles(Job()));
  EXPECT_TRUE(WasPosted("Output file " + Path("in") + " is the same file as input file " + Path("in") + "."));
  EXPECT_EQ(Read("in"), in);

  // Another path to the merge file (a hard link) is the same file too.
  fs::create_hard_link(Path("merge"), Path("link"));
  Job().OutputFile = Path("link");
  posted_.clear();
  EXPECT_FALSE(CombineTextFiles(Job()));
  EXPECT_TRUE(WasPosted("Output file " + Path("link") + " is the same file as merge file " + Path("merge") + "."));
  EXPECT_EQ(Read("merge"), "9:T:0:2:3\n5 10\n");
}

// A full disk at any point of the output (the header, inside the body while
// the stream's buffer is being flushed, at the final flush) is a failure and
// publishes nothing.
TEST_F(TextCombine, AFullDiskFailsAndPublishesNothing) {
  std::string in = "9:T:0:2:3\n";
  std::string merge = "9:T:0:2:3\n";
  for (int n = 1000; n < 1120; ++n) {
    for (int k = 3; k < 4000; k += 2) (k % 4 == 1 ? in : merge) += std::to_string(k) + " " + std::to_string(n) + "\n";
  }
  ASSERT_GT(in.size() + merge.size(), 2u << 20);  // more than the output stream's buffer
  Write("in", in);
  Write("merge", merge);
  const std::int64_t outBytes = static_cast<std::int64_t>(in.size() + merge.size() - 10);
  for (bool oldOutput : {false, true}) {
    for (std::int64_t budget : {std::int64_t{0}, std::int64_t{20}, std::int64_t{1500000}, outBytes - 5}) {
      SCOPED_TRACE(budget);
      TheStatusQueue().Clear();
      posted_.clear();
      ResetJobFailed();
      if (oldOutput) Write("out", "OLD OUTPUT\n");
      SafeOutputFile::InjectFailureAfter(budget);
      EXPECT_FALSE(CombineTextFiles(Job()));
      SafeOutputFile::InjectFailureAfter(-1);
      EXPECT_TRUE(JobFailed());
      EXPECT_TRUE(WasPosted("Unable to write output file " + Path("out") + " - No space left on device"))
          << AllPosted();
      if (oldOutput) {
        EXPECT_EQ(Read("out"), "OLD OUTPUT\n");
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "merge", "out"}));
      } else {
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in", "merge"}));
      }
    }
  }
  // The same files combine once the disk has room.
  SafeOutputFile::InjectFailureAfter(outBytes);
  ASSERT_TRUE(CombineTextFiles(Job()));
  EXPECT_EQ(Read("out").size(), static_cast<std::size_t>(outBytes));
}

TEST_F(TextCombine, FastArrayJobHandsMultiMathSetsToTheTextCombine) {
  const std::string header =
      "Multi-Math, see individual files.\nThe MinusRef and PlusRef files are used to reload the sieve data.\n"
      "9|3|1001|10|12";
  Write("in", header);
  Write("merge", header);
  Job().FastArray = 1;
  RunCombineJob(Job());
  EXPECT_TRUE(JobFailed());
  EXPECT_EQ(Posted().back(), "Unable to parse first line of input data file.");
  EXPECT_FALSE(Exists("out"));
}

}  // namespace
}  // namespace parvex::test
