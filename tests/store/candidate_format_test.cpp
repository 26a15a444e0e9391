// The three candidate file formats: the ABC and ABCD lines each form gets
// from the form table, the ABCD blocks and k differences, a round trip of
// every format for every math type through the resume's readers (same
// candidates, mask and depth, and the same header file written back), the
// Multi-Math per-form files and the fast array lists in every format, and
// the refusal of damaged ABC and ABCD files by every reader.
#include "store/candidate_format.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <utility>
#include <vector>

#include "file_test_support.hpp"
#include "store/candidate_file.hpp"
#include "store/fast_array_file.hpp"
#include "store/fast_array_index.hpp"
#include "store/multimath_files.hpp"

using namespace parvex;
using namespace parvex::test;

namespace {

using Candidates = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr OutputFormat kTesterFormats[] = {OutputFormat::Abc, OutputFormat::Abcd};
const char* NameOf(OutputFormat f) {
  return f == OutputFormat::Abc ? "abc" : f == OutputFormat::Abcd ? "abcd" : "header";
}

// The candidates of a single-form run as (k, n) pairs, by n then k.
Candidates BitmapCandidates(const SieveRun& run) {
  Candidates out;
  for (std::uint64_t r = 0; r < run.NCount; ++r)
    for (std::uint64_t k = 3; k <= run.KMax; k += 2)
      if (TestBit(run.MinusRows[r], BitOfK(k))) out.emplace_back(k, run.NMin + r);
  return out;
}

// A whole file through the decoder: its header and candidates; false at the
// first refused line.
bool Decode(const std::string& bytes, CandidateHeader& header, OutputFormat& format, Candidates& out) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  CandidateDecoder decoder;
  if (lines.empty() || decoder.Start(lines[0]) != CandidateDecoder::Head::Ok) return false;
  header = decoder.Header();
  format = decoder.Format();
  std::uint64_t k = 0, n = 0;
  LineVerdict verdict = LineVerdict::Ok;
  if (decoder.FirstCandidate(verdict, k, n)) {
    if (verdict != LineVerdict::Ok) return false;
    out.emplace_back(k, n);
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (decoder.Next(lines[i], k, n) != LineVerdict::Ok) return false;
    out.emplace_back(k, n);
  }
  return true;
}

class CandidateFormat : public FileTest {};

}  // namespace

// The numbers of each form, read from FormNumbers: the n numbers first, then
// the neighbours of n + 1 and n - 1, written literally in an ABCD block.
TEST_F(CandidateFormat, FirstLinesNameEveryNumberOfTheForm) {
  struct Case {
    int mask;
    const char* abc;
    const char* abcd;  // n = 1000, first k 3
  };
  const Case cases[] = {
      {3, "ABC $a*2^$b+1 & $a*2^$b-1 // Sieved to 77\n", "ABCD $a*2^1000+1 & $a*2^1000-1 [3] // Sieved to 77\n"},
      {2, "ABC $a*2^$b-1 // Sieved to 77\n", "ABCD $a*2^1000-1 [3] // Sieved to 77\n"},
      {10, "ABC $a*2^$b-1 & $a*2^($b+1)-1 // Sieved to 77\n", "ABCD $a*2^1000-1 & $a*2^1001-1 [3] // Sieved to 77\n"},
      {43, "ABC $a*2^$b+1 & $a*2^$b-1 & $a*2^($b+1)-1 & $a*2^($b-1)-1 // Sieved to 77\n",
       "ABCD $a*2^1000+1 & $a*2^1000-1 & $a*2^1001-1 & $a*2^999-1 [3] // Sieved to 77\n"},
      {21, "ABC $a*2^$b+1 & $a*2^($b+1)+1 & $a*2^($b-1)+1 // Sieved to 77\n",
       "ABCD $a*2^1000+1 & $a*2^1001+1 & $a*2^999+1 [3] // Sieved to 77\n"},
  };
  for (const Case& c : cases) {
    for (OutputFormat f : kTesterFormats) {
      TestRun t(3, 1000, 1000, c.mask, false, Path("f.txt"));
      t.run.Format = f;
      ASSERT_TRUE(WriteCandidateFile(t.run, 77, false));
      const std::string bytes = ReadWhole(Path("f.txt"));
      EXPECT_EQ(bytes, f == OutputFormat::Abc ? std::string(c.abc) + "3 1000\n" : std::string(c.abcd))
          << c.mask << " " << NameOf(f);
    }
  }
}

// Each n opens its own block with its first k written whole; an n without
// candidates writes no block, and the differences start again in each block.
TEST_F(CandidateFormat, AbcdWritesOneBlockPerNWithKDifferences) {
  TestRun t(21, 1000, 1003, 3, false, Path("d.txt"));
  const Candidates keep = {{3, 1000}, {7, 1000}, {13, 1000}, {21, 1002}, {5, 1003}, {9, 1003}};
  t.Pattern(t.run.MinusRows, [&](std::uint64_t k, std::uint64_t n) {
    return std::find(keep.begin(), keep.end(), std::pair{k, n}) != keep.end();
  });
  t.run.Format = OutputFormat::Abcd;
  ASSERT_TRUE(WriteCandidateFile(t.run, 1000003, false));
  EXPECT_EQ(ReadWhole(Path("d.txt")),
            "ABCD $a*2^1000+1 & $a*2^1000-1 [3] // Sieved to 1000003\n"
            "4\n"
            "6\n"
            "ABCD $a*2^1002+1 & $a*2^1002-1 [21] // Sieved to 1000003\n"
            "ABCD $a*2^1003+1 & $a*2^1003-1 [5] // Sieved to 1000003\n"
            "4\n");
  EXPECT_TRUE(Contains(DrainStatus(), "p=1000003, 6 candidates written."));
}

// Written in each format, scanned and loaded as a resume does: the same
// candidates, form and depth as the header file, and the header file written
// back from the loaded bitmap is byte for byte the one written first.
TEST_F(CandidateFormat, EveryFormatRoundTripsForEveryMathType) {
  for (const MathTypeRow& type : MathTypeRows) {
    if (type.HeaderMask == 0) continue;
    const int mask = type.HeaderMask;
    TestRun t(2001, 30, 40, mask, false, Path("header.txt"), 11);
    t.Pattern(t.run.MinusRows, [&](std::uint64_t k, std::uint64_t n) { return Keep(k, n, mask, 9); });
    ASSERT_TRUE(WriteCandidateFile(t.run, 123456789, false));
    const std::string headerFile = ReadWhole(Path("header.txt"));
    const Candidates cands = BitmapCandidates(t.run);
    for (OutputFormat f : kTesterFormats) {
      SCOPED_TRACE(std::string(NameOf(f)) + " mask " + std::to_string(mask));
      t.run.Format = f;
      t.run.OutputName = Path("tester.txt");
      ASSERT_TRUE(WriteCandidateFile(t.run, 123456789, false));

      ResetJob();
      Job().InputFile = Path("tester.txt");
      ASSERT_TRUE(RangeScan(Job())) << Joined(DrainStatus());
      SieveJob& job = Job();
      EXPECT_EQ(job.FormMask, mask);
      EXPECT_EQ(job.MathType, type.MathType);
      EXPECT_EQ(job.CurrentP.load(), 123456789u);
      TestRun back(job.KMax, job.NMin, job.NMax, job.FormMask, false, Path("back.txt"), job.KMin);
      ASSERT_TRUE(LoadBitmap(back.run, job)) << Joined(DrainStatus());
      EXPECT_EQ(BitmapCandidates(back.run), cands);
      ASSERT_TRUE(WriteCandidateFile(back.run, job.CurrentP.load(), false));
      EXPECT_EQ(ReadWhole(Path("back.txt")), headerFile);
    }
  }
}

// Every per-form file of a Multi-Math set, the "or" forms included, reads
// back in each format to the candidates, mask and depth of its header file.
TEST_F(CandidateFormat, MultiMathPerFormFilesRoundTripInEveryFormat) {
  TestRun t(1001, 20, 27, 2, true, Path("set"));
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 3, 2); });
  t.Pattern(t.run.PlusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 4, 2); });
  for (auto& f : Job().SaveForms) f.store(1);
  ASSERT_TRUE(WriteMultiMathOutput(t.run, 5000011));
  for (OutputFormat f : kTesterFormats) {
    t.run.Format = f;
    t.run.OutputName = Path(std::string("set_") + NameOf(f));
    ASSERT_TRUE(WriteMultiMathOutput(t.run, 5000011));
  }
  for (const SaveFormFile& ff : SaveFormFiles) {
    CandidateHeader header;
    OutputFormat format;
    Candidates expected;
    ASSERT_TRUE(Decode(ReadWhole(Path(std::string("set") + ff.Extension)), header, format, expected));
    ASSERT_EQ(format, OutputFormat::Header);
    ASSERT_EQ(header.mask, ff.HeaderMask);
    for (OutputFormat f : kTesterFormats) {
      SCOPED_TRACE(std::string(ff.Extension) + " " + NameOf(f));
      const std::string bytes = ReadWhole(Path(std::string("set_") + NameOf(f) + ff.Extension));
      CandidateHeader h;
      OutputFormat got;
      Candidates cands;
      // An ABCD file without candidates has no block and so no first line.
      if (f == OutputFormat::Abcd && expected.empty()) {
        EXPECT_EQ(bytes, "");
        continue;
      }
      ASSERT_TRUE(Decode(bytes, h, got, cands));
      EXPECT_EQ(got, f);
      EXPECT_EQ(h.mask, ff.HeaderMask);
      EXPECT_EQ(h.p, 5000011u);
      EXPECT_EQ(cands, expected);
    }
  }
}

// A sparse resume loads ABC and ABCD files into the same lists as the header
// file, and its writer writes the lists back in the run's format byte for
// byte as the bitmap writer does.
TEST_F(CandidateFormat, FastArrayLoadsAndWritesEveryFormat) {
  TestRun t(3001, 100, 111, 10, false, Path("src.txt"), 5);
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return n != 104 && Keep(k, n, 5, 7); });
  const Candidates cands = BitmapCandidates(t.run);
  for (OutputFormat f : {OutputFormat::Header, OutputFormat::Abc, OutputFormat::Abcd}) {
    SCOPED_TRACE(NameOf(f));
    t.run.Format = f;
    ASSERT_TRUE(WriteCandidateFile(t.run, 99991, false));
    const std::string written = ReadWhole(Path("src.txt"));
    ResetJob();
    Job().InputFile = Path("src.txt");
    ASSERT_TRUE(RangeScan(Job()));
    std::vector<std::uint64_t> counts(Job().NMax - Job().NMin + 1, 0);
    for (auto [k, n] : cands) ++counts[n - Job().NMin];
    FastArrayLists lists;
    ASSERT_TRUE(lists.Allocate(counts));
    ASSERT_TRUE(LoadFastArray(Job(), lists.Lists(), lists.Count())) << Joined(DrainStatus());
    Candidates loaded;
    for (std::uint64_t i = 0; i < lists.Count(); ++i)
      for (std::uint64_t j = 0; j < lists.Lists()[i][0]; ++j)
        loaded.emplace_back(lists.Lists()[i][2 + j], Job().NMin + i);
    EXPECT_EQ(loaded, cands);

    SieveRun fa;
    fa.NMin = Job().NMin;
    fa.NMax = Job().NMax;
    fa.NCount = lists.Count();
    fa.FormMask = Job().FormMask;
    fa.FastArray = 1;
    fa.FaLists = lists.Lists();
    fa.Format = f;
    fa.OutputName = Path("fa.txt");
    ASSERT_TRUE(WriteFastArray(fa, 99991));
    EXPECT_EQ(ReadWhole(Path("fa.txt")), written);
  }
}

// Damaged first lines are refused by every reader with one message naming
// the file and the line; damaged bodies under the readers' line rule.
TEST_F(CandidateFormat, DamagedAbcAndAbcdFilesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // with IN for the file name
  };
  const std::string headerLine = "Bad ABC or ABCD header on line 1 of file IN - '";
  const Case cases[] = {
      {"no depth", "ABC $a*2^$b+1 & $a*2^$b-1\n3 100\n", headerLine + "ABC $a*2^$b+1 & $a*2^$b-1\n'"},
      {"a number twice", "ABC $a*2^$b+1 & $a*2^$b+1 // Sieved to 9\n3 100\n",
       headerLine + "ABC $a*2^$b+1 & $a*2^$b+1 // Sieved to 9\n'"},
      {"another base", "ABC $a*3^$b+1 // Sieved to 9\n3 100\n", headerLine + "ABC $a*3^$b+1 // Sieved to 9\n'"},
      {"no number at all", "ABC // Sieved to 9\n3 100\n", headerLine + "ABC // Sieved to 9\n'"},
      {"a depth past 63 bits", "ABC $a*2^$b-1 // Sieved to 9223372036854775808\n3 100\n",
       headerLine + "ABC $a*2^$b-1 // Sieved to 9223372036854775808\n'"},
      {"ABCD without its first k", "ABCD $a*2^100-1 // Sieved to 9\n2\n",
       headerLine + "ABCD $a*2^100-1 // Sieved to 9\n'"},
      {"ABCD exponent two away from n", "ABCD $a*2^100-1 & $a*2^102-1 [3] // Sieved to 9\n",
       headerLine + "ABCD $a*2^100-1 & $a*2^102-1 [3] // Sieved to 9\n'"},
      {"ABC body with a third column", "ABC $a*2^$b-1 // Sieved to 9\n3 100 5\n", "Bad line in file IN - '3 100 5\n'"},
      {"ABC body with an even k", "ABC $a*2^$b-1 // Sieved to 9\n4 100\n", "Even k on line 2 of file IN - '4 100\n'"},
      {"ABCD negative difference", "ABCD $a*2^100-1 [3] // Sieved to 9\n-2\n", "Bad line in file IN - '-2\n'"},
      {"ABCD odd difference makes k even", "ABCD $a*2^100-1 [3] // Sieved to 9\n1\n",
       "Even k on line 2 of file IN - '1\n'"},
      {"ABCD block of another depth", "ABCD $a*2^100-1 [3] // Sieved to 9\nABCD $a*2^101-1 [3] // Sieved to 8\n",
       "Bad line in file IN - 'ABCD $a*2^101-1 [3] // Sieved to 8\n'"},
      {"ABCD block of another form", "ABCD $a*2^100-1 [3] // Sieved to 9\nABCD $a*2^101+1 [3] // Sieved to 9\n",
       "Bad line in file IN - 'ABCD $a*2^101+1 [3] // Sieved to 9\n'"},
      {"ABCD first k even", "ABCD $a*2^100-1 [4] // Sieved to 9\n",
       "Even k on line 1 of file IN - 'ABCD $a*2^100-1 [4] // Sieved to 9\n'"},
      {"ABCD difference past the largest k", "ABCD $a*2^100-1 [3] // Sieved to 9\n9223372036854775805\n",
       "Bad line in file IN - '9223372036854775805\n'"},
  };
  const std::string in = Path("in.txt");
  auto expected = [&](const Case& c) {
    std::string m = c.message;
    m.replace(m.find("IN"), 2, in);
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWhole(in, c.bytes);
    ResetJob();
    Job().InputFile = in;
    EXPECT_FALSE(RangeScan(Job()));
    EXPECT_TRUE(Contains(DrainStatus(), expected(c)));
    // The bitmap load and the fast array load apply the same rules.
    TestRun r(101, 100, 101, 2, false, Path("out.txt"));
    ResetJob();
    Job().InputFile = in;
    Job().NMin = 100;
    EXPECT_FALSE(LoadBitmap(r.run, Job()));
    EXPECT_TRUE(Contains(DrainStatus(), expected(c)));
    FastArrayLists lists;
    ASSERT_TRUE(lists.Allocate({2, 2}));
    EXPECT_FALSE(LoadFastArray(Job(), lists.Lists(), lists.Count()));
    EXPECT_TRUE(Contains(DrainStatus(), expected(c)));
  }
}
