// The merge of two Multi-Math sets: the reference files ANDed word by word
// across block boundaries, the header of the result, the shape checks with
// their values, and that a failure part-way (missing or damaged reference
// file, full disk) publishes none of the three output files.
#include "combine/bitmap_merge.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "combine/combine_job.hpp"
#include "combine_fixture.hpp"
#include "store/candidate_bitmap.hpp"

namespace parvex::test {
namespace {

struct SetShape {
  std::int64_t p = 1000;
  std::int64_t kMin = 3;
  std::int64_t kMax = 1001;
  std::int64_t nMin = 100;
  std::int64_t nMax = 104;
};

std::string HeaderText(const SetShape& s) {
  return "Multi-Math, see individual files.\n"
         "The MinusRef and PlusRef files are used to reload the sieve data.\n" +
         Format("%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64, s.p, s.kMin, s.kMax, s.nMin, s.nMax);
}

std::uint64_t RefBytes(const SetShape& s) {
  return static_cast<std::uint64_t>(s.nMax - s.nMin + 3) * RowBytesFor(static_cast<std::uint64_t>(s.kMax));
}

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

std::string And(const std::string& a, const std::string& b) {
  std::string r = a;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(a[i] & b[i]);
  return r;
}

class BitmapMerge : public CombineFixture {
 protected:
  void SetUp() override {
    CombineFixture::SetUp();
    Job().FastArray = 0;
  }

 public:
  void WriteSet(const std::string& name, const SetShape& s, const std::string& minus, const std::string& plus) {
    Write(name, HeaderText(s));
    Write(name + ".MinusRef", minus);
    Write(name + ".PlusRef", plus);
  }
  void WriteRandomSet(const std::string& name, const SetShape& s, std::uint64_t seed) {
    WriteSet(name, s, RandomBytes(RefBytes(s), seed), RandomBytes(RefBytes(s), seed + 1));
  }
  void ExpectOldOutputSet() {
    EXPECT_EQ(Read("out"), "OLD HEADER");
    EXPECT_EQ(Read("out.MinusRef"), "OLD MINUS");
    EXPECT_EQ(Read("out.PlusRef"), "OLD PLUS");
  }
};

const std::vector<std::string> kInputs = {"in",    "in.MinusRef",    "in.PlusRef",
                                          "merge", "merge.MinusRef", "merge.PlusRef"};
std::vector<std::string> InputsAndOutputs() {
  auto names = kInputs;
  for (const char* n : {"out", "out.MinusRef", "out.PlusRef"}) names.push_back(n);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BitmapMerge, KeepsCandidatesOfBothSetsAtTheLargerDepth) {
  SetShape in{1000000000, 3, 1001, 100, 104};
  SetShape merge{2000000000, 501, 1001, 100, 104};  // K Min differs: accepted
  WriteRandomSet("in", in, 1);
  WriteRandomSet("merge", merge, 3);
  Job().KMin = 777;
  Job().GeneratorP = 5;

  ASSERT_TRUE(MergeMultiMathSets(Job())) << AllPosted();
  EXPECT_FALSE(JobFailed());
  SetShape out = in;
  out.p = 2000000000;
  EXPECT_EQ(Read("out"), HeaderText(out));  // the input's K Min, no final line break
  // Minus and plus are merged independently: each against its own side.
  EXPECT_EQ(Read("out.MinusRef"), And(Read("in.MinusRef"), Read("merge.MinusRef")));
  EXPECT_EQ(Read("out.PlusRef"), And(Read("in.PlusRef"), Read("merge.PlusRef")));
  auto lines = Posted();
  EXPECT_EQ(lines.front(), "Merging bitmaps " + Path("in") + " and " + Path("merge") + " into " + Path("out"));
  EXPECT_TRUE(WasPosted("Input p=1000000000, merge p=2000000000, output p will be 2000000000"));
  EXPECT_EQ(lines.back(), "Merge of files completed.");
  EXPECT_EQ(Job().GeneratorP.load(), 1000000000u);
  EXPECT_EQ(Job().KMin, 3u);
  EXPECT_EQ(Job().KMax, 1001u);
  EXPECT_EQ(Job().NMin, 100u);
  EXPECT_EQ(Job().NMax, 104u);
  EXPECT_EQ(Listing(), InputsAndOutputs());
}

TEST_F(BitmapMerge, TheLargestDepthIsKept) {
  SetShape in{INT64_MAX, 3, 1001, 100, 104};
  SetShape merge{7, 3, 1001, 100, 104};
  WriteRandomSet("in", in, 1);
  WriteRandomSet("merge", merge, 3);
  ASSERT_TRUE(MergeMultiMathSets(Job())) << AllPosted();
  EXPECT_TRUE(WasPosted("Input p=9223372036854775807, merge p=7, output p will be 9223372036854775807"));
  EXPECT_EQ(Read("out"), HeaderText(in));
}

TEST_F(BitmapMerge, ASetMergedWithItselfIsUnchanged) {
  SetShape s{123456789, 5, 30001, 1000, 1000};
  WriteRandomSet("in", s, 7);
  Job().MergeFile = Path("in");
  ASSERT_TRUE(MergeMultiMathSets(Job()));
  EXPECT_EQ(Read("out"), Read("in"));
  EXPECT_EQ(Read("out.MinusRef"), Read("in.MinusRef"));
  EXPECT_EQ(Read("out.PlusRef"), Read("in.PlusRef"));
}

// Reference files are streamed in blocks of 32,768 bytes: every byte, on both
// sides of each block boundary and in a short last block, must be the AND of
// its own two input bytes. Each shape below gives one size of the files.
TEST_F(BitmapMerge, StreamsAnySizeAcrossBlockBoundaries) {
  struct Case {
    SetShape shape;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {{{9, 3, 223859, 100, 102}, 70000},                 // 32,768 + 32,768 + 4,464
                                   {{9, 3, 3, 100, 100}, 24},                         // one short block
                                   {{9, 3, 130931, 100, 101}, MergeBlockBytes},       // exactly one block
                                   {{9, 3, 2035, 100, 338}, MergeBlockBytes + 8},     // one word past it
                                   {{9, 3, 130931, 100, 109}, 3 * MergeBlockBytes}};  // whole blocks only
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_EQ(RefBytes(c.shape), c.bytes);
    posted_.clear();
    TheStatusQueue().Clear();
    WriteRandomSet("in", c.shape, c.bytes + 1);
    WriteRandomSet("merge", c.shape, c.bytes + 3);
    ASSERT_TRUE(MergeMultiMathSets(Job())) << AllPosted();
    EXPECT_EQ(Read("out.MinusRef"), And(Read("in.MinusRef"), Read("merge.MinusRef")));
    EXPECT_EQ(Read("out.PlusRef"), And(Read("in.PlusRef"), Read("merge.PlusRef")));
    EXPECT_EQ(Listing(), InputsAndOutputs());
  }
}

// Every refusal posts its message with its values, fails the job, and leaves
// an earlier output set exactly as it was with no temporary file beside it.
TEST_F(BitmapMerge, RefusalsLeaveTheOldOutputSetUntouched) {
  struct Refusal {
    const char* what;
    std::function<void(BitmapMerge&)> damage;  // applied to two good sets
    std::string message;                       // "{in}" / "{merge}" stand for the header names
  };
  auto shape = [](std::int64_t kMax, std::int64_t nMin, std::int64_t nMax) { return SetShape{9, 3, kMax, nMin, nMax}; };
  const std::vector<Refusal> cases = {
      {"K Max", [&](BitmapMerge& t) { t.WriteRandomSet("merge", shape(1003, 100, 104), 5); },
       "K Max mismatch between input and merge file, input kMax=1001, merge kMax=1003"},
      {"N Min", [&](BitmapMerge& t) { t.WriteRandomSet("merge", shape(1001, 99, 104), 5); },
       "N Min mismatch between input and merge file, input nMin=100, merge nMin=99"},
      {"N Max", [&](BitmapMerge& t) { t.WriteRandomSet("merge", shape(1001, 100, 105), 5); },
       "N Max mismatch between input and merge file, input nMax=104, merge nMax=105"},
      {"input is a candidate file", [](BitmapMerge& t) { t.Write("in", "9:T:0:2:3\n3 100\n"); },
       "Input file {in} is not a Multi-Math file."},
      {"merge first line is Multi-Math alone",
       [](BitmapMerge& t) { t.Write("merge", "Multi-Math\n\n9|3|1001|100|104"); },
       "Input merge file {merge} is not a Multi-Math file."},
      {"input parameters", [](BitmapMerge& t) { t.Write("in", "Multi-Math, see individual files.\nx\n9|3|1001|100"); },
       "Unable to parse parameters from input file."},
      {"merge parameters", [](BitmapMerge& t) { t.Write("merge", "Multi-Math, see individual files.\nx\n"); },
       "Unable to parse parameters from input merge file."},
      {"minus sizes differ", [](BitmapMerge& t) { t.Write("merge.MinusRef", RandomBytes(RefBytes({}) - 8, 9)); },
       "MinusRef files are not the same size."},
      {"plus sizes not qword aligned",
       [](BitmapMerge& t) {
         t.Write("in.PlusRef", RandomBytes(RefBytes({}) + 4, 9));
         t.Write("merge.PlusRef", RandomBytes(RefBytes({}) + 4, 10));
       },
       "PlusRef file sizes are not qword aligned."},
      {"a negative depth",
       [](BitmapMerge& t) {
         t.Write("in", HeaderText(SetShape{-1, 3, 1001, 100, 104}));
       },
       "Unable to parse parameters from input file."},
      {"even K Max in both sets",
       [&](BitmapMerge& t) {
         t.WriteRandomSet("in", shape(1002, 100, 104), 5);
         t.WriteRandomSet("merge", shape(1002, 100, 104), 6);
       },
       "Multi-Math set {in} cannot be resumed - K Max must be odd."},
      {"merge N Min below 8", [&](BitmapMerge& t) { t.WriteRandomSet("merge", shape(1001, 7, 104), 5); },
       "Multi-Math set {merge} cannot be resumed - N Min must be 8 or larger"},
      {"N Max past the largest n of a file",
       [&](BitmapMerge& t) {
         t.Write("in", HeaderText(shape(1001, 100, INT64_MAX)));
         t.Write("merge", HeaderText(shape(1001, 100, INT64_MAX)));
       },
       "Multi-Math set {in} cannot be resumed - N Max 9223372036854775807 is beyond 9223372036854775806, the largest n "
       "a candidate file holds."},
      {"equal minus sizes, not the header's",
       [](BitmapMerge& t) {
         t.Write("in.MinusRef", RandomBytes(RefBytes({}) + 8, 9));
         t.Write("merge.MinusRef", RandomBytes(RefBytes({}) + 8, 10));
       },
       Format("Read of input minus reference file failed - the file holds %" PRIu64 " bytes, the bitmap needs %" PRIu64
              ".",
              RefBytes({}) + 8, RefBytes({}))},
      {"equal plus sizes of 0",
       [](BitmapMerge& t) {
         t.Write("in.PlusRef", "");
         t.Write("merge.PlusRef", "");
       },
       Format("Read of input plus reference file failed - the file holds 0 bytes, the bitmap needs %" PRIu64 ".",
              RefBytes({}))},
      {"links to /dev/zero for both minus files",
       [](BitmapMerge& t) {
         for (const char* name : {"in.MinusRef", "merge.MinusRef"}) {
           fs::remove(t.Path(name));
           fs::create_symlink("/dev/zero", t.Path(name));
         }
       },
       "Read of input minus reference file failed - the file is not a regular file."},
      {"input minus reference missing", [](BitmapMerge& t) { fs::remove(t.Path("in.MinusRef")); },
       "Open of input minus reference file failed - No such file or directory"},
      {"merge plus reference missing, after the minus files merged",
       [](BitmapMerge& t) { fs::remove(t.Path("merge.PlusRef")); },
       "Open of merge plus reference file failed - No such file or directory"},
      {"input header missing", [](BitmapMerge& t) { fs::remove(t.Path("in")); }, "Unable to open input file {in}."},
      {"merge header missing", [](BitmapMerge& t) { fs::remove(t.Path("merge")); },
       "Unable to open merge file {merge}."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    TheStatusQueue().Clear();
    posted_.clear();
    ResetJobFailed();
    WriteRandomSet("in", SetShape{}, 1);
    WriteRandomSet("merge", SetShape{}, 3);
    c.damage(*this);
    Write("out", "OLD HEADER");
    Write("out.MinusRef", "OLD MINUS");
    Write("out.PlusRef", "OLD PLUS");
    auto before = Listing();
    std::string message = c.message;
    for (auto [key, name] : {std::pair{"{in}", "in"}, std::pair{"{merge}", "merge"}}) {
      auto at = message.find(key);
      if (at != std::string::npos) message.replace(at, std::string(key).size(), Path(name));
    }
    EXPECT_FALSE(MergeMultiMathSets(Job()));
    EXPECT_TRUE(JobFailed());
    EXPECT_EQ(Posted().back(), message) << AllPosted();
    ExpectOldOutputSet();
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(BitmapMerge, AMissingPlusReferenceLeavesNoOutputThatLooksComplete) {
  WriteRandomSet("in", SetShape{}, 1);
  WriteRandomSet("merge", SetShape{}, 3);
  fs::remove(Path("in.PlusRef"));
  EXPECT_FALSE(MergeMultiMathSets(Job()));
  EXPECT_EQ(Posted().back(), "Open of input plus reference file failed - No such file or directory");
  auto expected = kInputs;
  expected.erase(std::find(expected.begin(), expected.end(), "in.PlusRef"));
  EXPECT_EQ(Listing(), expected);  // no header, no minus file, no temporary file
}

// A full disk in the header, the minus file, the plus file or at the very
// last byte: nothing of the set is published, an old set stays whole.
TEST_F(BitmapMerge, AFullDiskPublishesNothing) {
  SetShape s{9, 3, 300001, 100, 104};  // 7 rows of 18,760 bytes: more than a block
  WriteRandomSet("in", s, 1);
  WriteRandomSet("merge", s, 3);
  const std::int64_t header = static_cast<std::int64_t>(HeaderText(s).size());
  const std::int64_t ref = static_cast<std::int64_t>(RefBytes(s));
  struct Case {
    std::int64_t budget;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, "Unable to write output file " + Path("out") + " - No space left on device"},
      {header + 40000, "Write of minus reference file failed - No space left on device"},
      {header + ref + 100, "Write of plus reference file failed - No space left on device"},
      {header + 2 * ref - 1, "Write of plus reference file failed - No space left on device"},
  };
  for (bool oldOutput : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.budget);
      TheStatusQueue().Clear();
      posted_.clear();
      ResetJobFailed();
      if (oldOutput) {
        Write("out", "OLD HEADER");
        Write("out.MinusRef", "OLD MINUS");
        Write("out.PlusRef", "OLD PLUS");
      }
      SafeOutputFile::InjectFailureAfter(c.budget);
      EXPECT_FALSE(MergeMultiMathSets(Job()));
      SafeOutputFile::InjectFailureAfter(-1);
      EXPECT_TRUE(JobFailed());
      EXPECT_EQ(Posted().back(), c.message);
      if (oldOutput) {
        ExpectOldOutputSet();
        EXPECT_EQ(Listing(), InputsAndOutputs());
      } else {
        EXPECT_EQ(Listing(), kInputs);
      }
    }
  }
  SafeOutputFile::InjectFailureAfter(header + 2 * ref);
  EXPECT_TRUE(MergeMultiMathSets(Job())) << AllPosted();
}

TEST_F(BitmapMerge, RefusesAnOutputThatIsOneOfTheInputs) {
  WriteRandomSet("in", SetShape{}, 1);
  WriteRandomSet("merge", SetShape{}, 3);
  const std::string minus = Read("merge.MinusRef");
  Job().OutputFile = Path("merge");
  EXPECT_FALSE(MergeMultiMathSets(Job()));
  EXPECT_EQ(Posted().back(), "Output file " + Path("merge") + " is the same file as merge file " + Path("merge") + ".");

  // A reference file reached by another path (a hard link) counts as well.
  fs::create_hard_link(Path("in.MinusRef"), Path("out.MinusRef"));
  Job().OutputFile = Path("out");
  EXPECT_FALSE(MergeMultiMathSets(Job()));
  EXPECT_EQ(Posted().back(),
            "Output file " + Path("out.MinusRef") + " is the same file as input file " + Path("in.MinusRef") + ".");
  EXPECT_EQ(Read("merge.MinusRef"), minus);
  EXPECT_FALSE(Exists("out"));
}

TEST_F(BitmapMerge, TheCombineJobMergesSetsWhenFastArrayIsClear) {
  WriteRandomSet("in", SetShape{}, 1);
  WriteRandomSet("merge", SetShape{}, 3);
  Job().FastArray = 0;
  RunCombineJob(Job());
  EXPECT_FALSE(JobFailed()) << AllPosted();
  EXPECT_EQ(Posted().back(), "Merge of files completed.");
  EXPECT_EQ(Read("out.PlusRef"), And(Read("in.PlusRef"), Read("merge.PlusRef")));
}

}  // namespace
}  // namespace parvex::test
