// Candidate text files: the bytes the writer produces (golden files and a
// naive writer as the oracle), round trips through the range scan and the
// bitmap load, every refusal of a damaged file, and a save that fails part-way
// leaving the old file whole.
#include "store/candidate_file.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <filesystem>

#include "file_test_support.hpp"
#include "store/candidate_line.hpp"

using namespace parvex;
using namespace parvex::test;

namespace {

// A string literal with its NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// The obvious writer: fprintf-style formatting of every set bit, bit by bit.
std::string OracleFile(const SieveRun& run, std::uint64_t p) {
  std::string s = Format("%" PRId64 ":%c:%c:2:%d\n", static_cast<std::int64_t>(p), FormLetter(run.FormMask),
                         ChainDigit(run.FormMask), run.FormMask);
  for (std::uint64_t r = 0; r < run.NCount; ++r)
    for (std::uint64_t k = 3; k <= run.KMax; k += 2)
      if (TestBit(run.MinusRows[r], BitOfK(k)))
        s += Format("%" PRId64 " %" PRId64 "\n", static_cast<std::int64_t>(k), static_cast<std::int64_t>(run.NMin + r));
  return s;
}

// The candidates of a single-form run as (k, n) pairs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Candidates(const SieveRun& run) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t r = 0; r < run.NCount; ++r)
    for (std::uint64_t k = 3; k <= run.KMax; k += 2)
      if (TestBit(run.MinusRows[r], BitOfK(k))) out.emplace_back(k, run.NMin + r);
  return out;
}

class CandidateFile : public FileTest {
 protected:
  // Scans a file holding bytes; returns the scan's result.
  bool Scan(const std::string& bytes) {
    Job().InputFile = Path("in.txt");
    WriteWhole(Job().InputFile, bytes);
    return RangeScan(Job());
  }
};

}  // namespace

// The golden file was produced by an independent script from the same pattern;
// the naive writer checks every other geometry.
TEST_F(CandidateFile, WriterMatchesGoldenBytesAndTheNaiveWriter) {
  TestRun t(201, 10, 13, 3, false, Path("twin.txt"));
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return n != 12 && Keep(k, n, 1, 5); });
  Job().CurrentP.store(99);  // the header carries the p argument, not CurrentP
  ASSERT_TRUE(WriteCandidateFile(t.run, 1000003, false));
  EXPECT_EQ(ReadWhole(Path("twin.txt")), ReadWhole(DataPath("candidate_files/twin_k201_n10_13.txt")));
  auto lines = DrainStatus();
  EXPECT_EQ(lines.front(), "Writing bitmap output files");
  EXPECT_EQ(lines.back(), Format("p=1000003, %zu candidates written.", Candidates(t.run).size()));

  struct Geometry {
    std::uint64_t kMax, nMin, nMax;
    int mask;
    std::uint64_t kMin;
  };
  // KMax at word edges (129 is the last bit of word 0, 131 the first of word
  // 1), KMax = 3, and a KMin that clears the start of each row.
  for (Geometry g : {Geometry{3, 8, 8, 2, 3}, Geometry{129, 100, 104, 10, 3}, Geometry{131, 8, 20, 43, 3},
                     Geometry{1025, 50, 52, 27, 501}, Geometry{4097, 9, 9, 99, 3}}) {
    TestRun r(g.kMax, g.nMin, g.nMax, g.mask, false, Path("geom.txt"), g.kMin);
    r.Pattern(r.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 7, 3); });
    ASSERT_TRUE(WriteCandidateFile(r.run, 1u << 31, true));
    EXPECT_EQ(ReadWhole(Path("geom.txt")), OracleFile(r.run, 1u << 31)) << "KMax " << g.kMax << " mask " << g.mask;
  }
  EXPECT_EQ(DrainStatus().front(), "Writing bitmap checkpoint files");
}

TEST_F(CandidateFile, SpareBitsAndAnAllStruckBitmapWriteNoLines) {
  TestRun t(5, 20, 22, 2, false, Path("out.txt"));
  // Row width 8 bytes: bits 0 and 1 are k = 3 and 5; all the others are spare
  // and were set at creation.
  for (std::uint64_t r = 0; r < t.RowCount(); ++r) {
    StrikeBit(t.run.MinusRows[r], BitOfK(3));
    StrikeBit(t.run.MinusRows[r], BitOfK(5));
  }
  ASSERT_TRUE(WriteCandidateFile(t.run, 3, false));
  EXPECT_EQ(ReadWhole(Path("out.txt")), "3:M:0:2:2\n");
  EXPECT_TRUE(Contains(DrainStatus(), "p=3, 0 candidates written."));
}

// Write, scan, load into a bitmap sized from the scan, write again: the same
// bytes, for every mask, and the scan reports the survivors' ranges.
TEST_F(CandidateFile, RoundTripGivesIdenticalBytesForEveryForm) {
  for (int mask : {1, 2, 3, 5, 7, 10, 11, 21, 23, 42, 43}) {
    TestRun t(2001, 30, 40, mask, false, Path("a.txt"), 11);
    t.Pattern(t.run.MinusRows, [&](std::uint64_t k, std::uint64_t n) { return Keep(k, n, mask, 9); });
    ASSERT_TRUE(WriteCandidateFile(t.run, 123456789, false));
    const std::string first = ReadWhole(Path("a.txt"));
    const auto cands = Candidates(t.run);
    ASSERT_FALSE(cands.empty());

    ResetJob();
    Job().InputFile = Path("a.txt");
    ASSERT_TRUE(RangeScan(Job())) << mask;
    SieveJob& job = Job();
    std::uint64_t kMin = UINT64_MAX, kMax = 0, nMin = UINT64_MAX, nMax = 0;
    for (auto [k, n] : cands) {
      kMin = std::min(kMin, k), kMax = std::max(kMax, k), nMin = std::min(nMin, n), nMax = std::max(nMax, n);
    }
    EXPECT_EQ(job.KMin, kMin);
    EXPECT_EQ(job.KMax, kMax);
    EXPECT_EQ(job.NMin, nMin);
    EXPECT_EQ(job.NMax, nMax);
    EXPECT_EQ(job.FormMask, mask);
    EXPECT_EQ(job.MathType, MathTypeOfFormMask(mask));
    EXPECT_EQ(job.MultiMath, 0);
    EXPECT_EQ(job.CurrentP.load(), 123456789u);
    EXPECT_EQ(job.GeneratorP.load(), 123456789u);
    std::uint64_t total = 0;
    for (auto c : job.NCounts) total += c;
    EXPECT_EQ(total, cands.size());
    EXPECT_EQ(DrainStatus().back(), Format("& %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %d", kMin, kMax, nMin,
                                           nMax, MathTypeOfFormMask(mask)));

    TestRun back(job.KMax, job.NMin, job.NMax, job.FormMask, false, Path("b.txt"), job.KMin);
    ASSERT_TRUE(LoadBitmap(back.run, Job()));
    EXPECT_EQ(Candidates(back.run), cands);
    EXPECT_EQ(job.CandidatesLeft.load(), static_cast<std::int64_t>(cands.size()));
    ASSERT_TRUE(WriteCandidateFile(back.run, job.CurrentP.load(), false));
    EXPECT_EQ(ReadWhole(Path("b.txt")), first) << "mask " << mask;
  }
}

TEST_F(CandidateFile, CrLfFileReadsLikeLf) {
  const std::string lf = "1000:T:0:2:3\n5 20\n7 20\n5 21\n";
  ASSERT_TRUE(Scan(lf));
  auto counts = Job().NCounts;
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_TRUE(Scan(crlf));
  EXPECT_EQ(Job().NCounts, counts);
  TestRun t(Job().KMax, Job().NMin, Job().NMax, 3, false, Path("o.txt"));
  ASSERT_TRUE(LoadBitmap(t.run, Job()));
  EXPECT_EQ(Candidates(t.run), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 20}, {7, 20}, {5, 21}}));
  EXPECT_EQ(DrainStatus().back(), " - p:1000; cand: 3;  k: 5 to 7;  n: 20 to 21");
}

// Files the range scan takes, and what it makes of them.
TEST_F(CandidateFile, ScanAcceptsWhatTheOldFormatAccepted) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint64_t> runs;
    std::uint64_t kMin, kMax, nMin, nMax;
    int mathType;
  };
  const std::uint64_t big = INT64_MAX;
  const Case cases[] = {
      {"n 20, 21, 20 are three runs", "9:M:0:2:2\n5 20\n7 21\n9 20\n", {1, 1, 1}, 5, 9, 20, 21, 1},
      {"duplicates count twice in a run", "9:P:0:2:1\n5 20\n5 20\n", {2}, 5, 5, 20, 20, 2},
      {"mask 27 is math type 13", "9:G:3:2:27\n5 20\n", {1}, 5, 5, 20, 20, 13},
      {"k = 1 passes the scan", "9:M:0:2:2\n1 20\n", {1}, 1, 1, 20, 20, 1},
      {"blanks, tabs and a plus sign", "  9:M:0:2:2\n  5 \t 20\n+7 +20\n", {2}, 5, 7, 20, 20, 1},
      {"junk after the header, blanks after n", "9:M:0:2:2  old tool\n5 20 \t\n", {1}, 5, 5, 20, 20, 1},
      {"last line without a break", "9:S:0:2:10\n5 20\n7 20", {2}, 5, 7, 20, 20, 4},
      {"largest signed 64-bit k", "9:M:0:2:2\n9223372036854775807 20\n", {1}, big, big, 20, 20, 1},
      {"letter and digit are not checked", "9:x:7:2:43\n5 20\n", {1}, 5, 5, 20, 20, 8},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Scan(c.bytes)) << c.what << ": " << DrainStatus().back();
    const SieveJob& job = Job();
    EXPECT_EQ(job.NCounts, c.runs) << c.what;
    EXPECT_EQ(job.KMin, c.kMin) << c.what;
    EXPECT_EQ(job.KMax, c.kMax) << c.what;
    EXPECT_EQ(job.NMin, c.nMin) << c.what;
    EXPECT_EQ(job.NMax, c.nMax) << c.what;
    EXPECT_EQ(job.MathType, c.mathType) << c.what;
    // The resumed bitmap starts at the file's smallest k (never below 3).
    EXPECT_EQ(job.KBase, std::max<std::uint64_t>(c.kMin, 3)) << c.what;
    EXPECT_EQ(job.MultiMath, 0);
    auto lines = DrainStatus();
    EXPECT_EQ(lines.front(), "Getting range of candidates in input file " + Path("in.txt") + ".");
    EXPECT_EQ(lines.back(), Format("& %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %d", c.kMin, c.kMax, c.nMin,
                                   c.nMax, c.mathType));
  }
}

TEST_F(CandidateFile, ResumePointIsStartPWhenStartStopIsSet) {
  Job().UseStartStop = 1;
  Job().StartP = 777;
  ASSERT_TRUE(Scan("1000:M:0:2:2\n5 20\n"));
  EXPECT_EQ(Job().GeneratorP.load(), 777u);
  EXPECT_EQ(Job().CurrentP.load(), 777u);
}

// Every refusal of the scan: the one message, the job marked failed, and no
// parsing past 64 bits, through binary bytes or over a cut line.
TEST_F(CandidateFile, ScanRefusesDamagedFilesWithTheirMessage) {
  const std::string bad = "Bad line in file " + Path("in.txt") + " - '";
  const std::string longLine = "5 20" + std::string(500, ' ') + "\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"base 10", "9:M:0:10:2\n5 20\n", "Data file must be a sieve of base 2."},
      {"unknown mask", "9:M:0:2:4\n5 20\n", "Unknown math bit combination in file."},
      {"empty file", "", "Unable to parse first line of data file."},
      {"Multi-Math alone is no Multi-Math header", "Multi-Math\n1|3|5|20|21",
       "Unable to parse first line of data file."},
      {"four header fields", "9:M:0:2\n5 20\n", "Unable to parse first line of data file."},
      {"blank before a colon", "9 :M:0:2:2\n", "Unable to parse first line of data file."},
      {"p past 64 bits", "99999999999999999999:M:0:2:2\n", "Unable to parse first line of data file."},
      {"p past signed 64 bits", "9223372036854775808:M:0:2:2\n", "Unable to parse first line of data file."},
      {"negative p", "-5:M:0:2:2\n", "Unable to parse first line of data file."},
      {"mask past int", "9:M:0:2:4294967298\n", "Unable to parse first line of data file."},
      {"binary header", Bytes("9:M:0:2:2\x01\n"), "Unable to parse first line of data file."},
      {"header only", "3:T:0:2:3\n", "Input file " + Path("in.txt") + " has no candidates."},
      {"largest k even", "9:M:0:2:2\n5 20\n8 20\n", "Even k on line 3 of file " + Path("in.txt") + " - '8 20\n'"},
      {"a third column", "9:M:0:2:2\n5 20 x\n", bad + "5 20 x\n'"},
      {"blank line in the body", "9:M:0:2:2\n5 20\n\n7 20\n", bad + "\n'"},
      {"one number", "9:M:0:2:2\n5\n", bad + "5\n'"},
      {"k past 64 bits", "9:M:0:2:2\n18446744073709551621 20\n", bad + "18446744073709551621 20\n'"},
      {"n past signed 64 bits", "9:M:0:2:2\n5 9223372036854775808\n", bad + "5 9223372036854775808\n'"},
      {"negative k", "9:M:0:2:2\n-1 20\n", bad + "-1 20\n'"},
      {"a line too long for the reader", "9:M:0:2:2\n" + longLine + "7 20\n", bad + longLine.substr(0, 389) + "'"},
      {"control byte", Bytes("9:M:0:2:2\n5 20\x02\n"), bad + "5 20?\n'"},
      {"high byte", "9:M:0:2:2\n5 20 \xff\n", bad + "5 20 ?\n'"},
      {"NUL inside a line", Bytes("9:M:0:2:2\n5 2\0 0\n7 20\n"), bad + "5 2'"},
      {"NUL at the start of a line", Bytes("9:M:0:2:2\n\0 5 20\n7 20\n"), bad + "'"},
      {"NUL at the start of the last line, no line break", Bytes("9:M:0:2:2\n5 20\n\0 7 20"), bad + "'"},
      {"NULs after the last line break", Bytes("9:M:0:2:2\n5 20\n\0\0\0"), bad + "'"},
      {"NUL inside the last line, no line break", Bytes("9:M:0:2:2\n5 20\n7 28\0 7 28"), bad + "7 28'"},
      {"CR then NUL: the next line's break is not taken", Bytes("9:M:0:2:2\n5 20\r\0\0 7 20\n\n"), bad + "5 20?'"},
  };
  for (const Case& c : cases) {
    ResetJob();
    EXPECT_FALSE(Scan(c.bytes)) << c.what;
    EXPECT_TRUE(JobFailed()) << c.what;
    auto lines = DrainStatus();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.message) << c.what;
  }
  ResetJob();
  Job().InputFile = Path("missing.txt");
  EXPECT_FALSE(RangeScan(Job()));
  EXPECT_EQ(DrainStatus(), std::vector<std::string>{"Unable to open input file " + Path("missing.txt") + "."});
}

TEST_F(CandidateFile, LoadRefusesCandidatesWithoutABit) {
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  // The run: k 3..131 (two words per row), n 20..21.
  const Case cases[] = {
      {"k = 1 has no bit", "1 20\n", "Invalid K value in input file"},
      {"even k", "8 20\n", "Even k on line 2 of file " + Path("in.txt") + " - '8 20\n'"},
      {"k past the row", "259 20\n", "Invalid K value in input file"},
      {"n below the run", "5 19\n", "Invalid N value in input file"},
      {"n above the run", "5 22\n", "Invalid N value in input file"},
      {"k is checked before n", "1 99\n", "Invalid K value in input file"},
      {"a bad line after good ones", "5 20\n7 21\nx\n", "Bad line in file " + Path("in.txt") + " - 'x\n'"},
  };
  for (const Case& c : cases) {
    ResetJob();
    Job().InputFile = Path("in.txt");
    WriteWhole(Job().InputFile, "9:M:0:2:2\n" + c.body);
    TestRun t(131, 20, 21, 2, false, Path("o.txt"));
    EXPECT_FALSE(LoadBitmap(t.run, Job())) << c.what;
    auto lines = DrainStatus();
    EXPECT_EQ(lines.front(), "Loading candidates from input file " + Path("in.txt") + ".");
    EXPECT_EQ(lines.back(), c.message) << c.what;
  }
  // The file changed or vanished between the scan and the load.
  ResetJob();
  Job().InputFile = Path("in.txt");
  WriteWhole(Job().InputFile, "9:M:0:2\n5 20\n");
  {
    TestRun t(131, 20, 21, 2, false, Path("o.txt"));
    EXPECT_FALSE(LoadBitmap(t.run, Job()));
    EXPECT_EQ(DrainStatus().back(), "Unable to parse first line of data file.");
    Job().InputFile = Path("gone.txt");
    EXPECT_FALSE(LoadBitmap(t.run, Job()));
    EXPECT_EQ(DrainStatus(), std::vector<std::string>{"Unable to open input file " + Path("gone.txt") + "."});
  }
  // The largest k with a bit (the last spare bit of the row) loads; it is
  // beyond KMax, so it is not counted.
  ResetJob();
  Job().InputFile = Path("in.txt");
  WriteWhole(Job().InputFile, "9:M:0:2:2\n257 20\n3 21\n");
  TestRun t(131, 20, 21, 2, false, Path("o.txt"));
  ASSERT_TRUE(LoadBitmap(t.run, Job()));
  EXPECT_TRUE(TestBit(t.run.MinusRows[0], BitOfK(257)));
  EXPECT_EQ(Job().CandidatesLeft.load(), 1);
}

TEST_F(CandidateFile, LoadClearsTheBitmapAndSetsDuplicatesOnce) {
  ASSERT_TRUE(Scan("5:P:0:2:1\n5 20\n5 20\n9 20\n"));
  EXPECT_EQ(Job().NCounts, (std::vector<std::uint64_t>{3}));
  TestRun t(9, 20, 20, 1, false, Path("o.txt"));  // every bit set at creation
  ASSERT_TRUE(LoadBitmap(t.run, Job()));
  EXPECT_EQ(Job().CandidatesLeft.load(), 2);
  EXPECT_EQ(Candidates(t.run), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 20}, {9, 20}}));
  // The spare bits were cleared too.
  EXPECT_EQ(t.run.MinusRows[0][0], (1u << BitOfK(5)) | (1u << BitOfK(9)));
}

// A save that cannot be completed leaves the previous file as it was.
TEST_F(CandidateFile, FailedSaveKeepsThePreviousFile) {
  TestRun old(100001, 10, 19, 3, false, Path("twin.txt"));
  old.Pattern(old.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 3, 4); });
  ASSERT_TRUE(WriteCandidateFile(old.run, 1000, true));
  const std::string before = ReadWhole(Path("twin.txt"));
  // The new save is longer than the old file, so every budget fails it.
  TestRun t(100001, 10, 19, 3, false, Path("twin.txt"));
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 4, 2); });
  const std::int64_t size = static_cast<std::int64_t>(before.size());
  for (std::int64_t budget : {std::int64_t(0), std::int64_t(5), std::int64_t(4096), size / 2, size - 3}) {
    DrainStatus();
    SafeOutputFile::InjectFailureAfter(budget);
    EXPECT_FALSE(WriteCandidateFile(t.run, 2000, true)) << budget;
    SafeOutputFile::InjectFailureAfter(-1);
    EXPECT_EQ(DrainStatus().back(), "Unable to write output file " + Path("twin.txt") + " - No space left on device");
    EXPECT_EQ(ReadWhole(Path("twin.txt")), before) << budget;
    EXPECT_EQ(Listing(), std::vector<std::string>{"twin.txt"}) << "a temporary file was left behind";
  }
  // A folder that does not exist: nothing is written.
  t.run.OutputName = Path("no/such/folder.txt");
  DrainStatus();
  EXPECT_FALSE(WriteCandidateFile(t.run, 2000, false));
  EXPECT_EQ(DrainStatus(), (std::vector<std::string>{"Writing bitmap output files",
                                                     "Unable to open output file " + Path("no/such/folder.txt") +
                                                         " - No such file or directory"}));
}

TEST_F(CandidateFile, CheckpointFollowsCheckpointOnlyAtEverySave) {
  TestRun t(11, 20, 20, 2, false, Path("m.txt"));
  Job().CheckpointOnly.store(1);
  ASSERT_TRUE(SaveCheckpoint(t.run, 5));
  EXPECT_EQ(DrainStatus().front(), "Writing bitmap checkpoint files");
  Job().CheckpointOnly.store(0);
  ASSERT_TRUE(SaveCheckpoint(t.run, 7));
  EXPECT_EQ(DrainStatus().front(), "Writing bitmap output files");
  EXPECT_EQ(ReadWhole(Path("m.txt")), "7:M:0:2:2\n3 20\n5 20\n7 20\n9 20\n11 20\n");
}

namespace {

// Every word of every row of a single-form run, spare bits included.
std::vector<std::uint64_t> RowWords(const SieveRun& run) {
  std::vector<std::uint64_t> words;
  for (std::uint64_t r = 0; r < run.NCount; ++r)
    words.insert(words.end(), run.MinusRows[r], run.MinusRows[r] + run.RowBytes / 8);
  return words;
}

}  // namespace

// A resume's load from the candidates its scan kept sets the bitmap, the count
// and the status lines a second read of the file sets, and reads no file: the
// input is gone before the kept load. The files cover the three formats,
// several runs of n (one coming back), k out of order, and steps at and past
// the 16-bit limit of the kept form.
TEST_F(CandidateFile, KeptCandidatesLoadWhatTheFileWould) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"unsorted, n coming back, wide steps", "9:M:0:2:2\n7 20\n5 20\n65537 21\n3 21\n131073 21\n131071 21\n5 20\n"},
      // Steps between odd k are even: only a run's first k (a step from 0) can
      // be 65535, the escape word itself.
      {"first k 65535, steps of 65534 and 65536", "9:T:0:2:3\n65535 30\n65537 30\n3 31\n65537 31\n131073 31\n"},
  };
  TestRun t(2001, 30, 40, 3, false, Path("w.txt"), 11);
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 3, 9); });
  for (OutputFormat f : {OutputFormat::Header, OutputFormat::Abc, OutputFormat::Abcd}) {
    t.run.Format = f;
    ASSERT_TRUE(WriteCandidateFile(t.run, 123456789, false));
    files.emplace_back("format " + std::to_string(static_cast<int>(f)), ReadWhole(Path("w.txt")));
  }
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    const std::string in = Path("in.txt");
    ResetJob();
    Job().InputFile = in;
    WriteWhole(in, bytes);
    KeptCandidates kept;
    ASSERT_TRUE(RangeScan(Job(), &kept)) << DrainStatus().back();
    ASSERT_TRUE(kept.Complete());
    const std::vector<std::uint64_t> counts = Job().NCounts;
    DrainStatus();
    std::filesystem::remove(in);
    TestRun fromKept(Job().KMax, Job().NMin, Job().NMax, Job().FormMask, false, Path("o.txt"), Job().KMin);
    ASSERT_TRUE(LoadBitmap(fromKept.run, Job(), &kept)) << DrainStatus().back();
    const auto keptLines = DrainStatus();
    const std::int64_t keptLeft = Job().CandidatesLeft.load();
    EXPECT_FALSE(kept.Complete());
    EXPECT_EQ(kept.Bytes(), 0u);

    ResetJob();
    Job().InputFile = in;
    WriteWhole(in, bytes);
    ASSERT_TRUE(RangeScan(Job()));
    EXPECT_EQ(Job().NCounts, counts);
    DrainStatus();
    TestRun fromFile(Job().KMax, Job().NMin, Job().NMax, Job().FormMask, false, Path("o.txt"), Job().KMin);
    ASSERT_TRUE(LoadBitmap(fromFile.run, Job()));
    EXPECT_EQ(RowWords(fromKept.run), RowWords(fromFile.run));
    EXPECT_EQ(keptLeft, Job().CandidatesLeft.load());
    EXPECT_EQ(keptLines, DrainStatus());
  }
}

// The cap counts 2 bytes a candidate of a sorted run and 16 a run: at the cap
// the file is kept, one byte under it the scan drops what it kept, still sizes
// the job, and the load reads the file again (which is gone here).
TEST_F(CandidateFile, KeptCandidatesPastTheCapAreReadAgain) {
  const std::string in = Path("in.txt");
  for (std::uint64_t cap : {24u, 23u}) {
    ResetJob();
    Job().InputFile = in;
    WriteWhole(in, "9:M:0:2:2\n3 20\n5 20\n7 20\n9 20\n");
    KeptCandidates kept(cap);
    ASSERT_TRUE(RangeScan(Job(), &kept));
    EXPECT_EQ(Job().NCounts, std::vector<std::uint64_t>{4});
    EXPECT_EQ(kept.Complete(), cap == 24) << cap;
    if (cap == 23) EXPECT_EQ(kept.Bytes(), 0u);
    std::filesystem::remove(in);
    TestRun t(9, 20, 20, 2, false, Path("o.txt"));
    EXPECT_EQ(LoadBitmap(t.run, Job(), &kept), cap == 24) << cap;
    if (cap == 23) EXPECT_EQ(DrainStatus().back(), "Unable to open input file " + in + ".");
  }
}

// A scan that keeps refuses what the plain scan refuses, a line far into the
// file named by its number, and keeps nothing; a kept load refuses a candidate
// without a bit in the run as the file load does.
TEST_F(CandidateFile, KeptCandidatesAreRefusedAsTheFileIs) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += Format("%d 20\n", 3 + 2 * (i % 1000));
  const std::string in = Path("in.txt");
  const std::pair<std::string, std::string> scans[] = {
      {body + "8 20\n", "Even k on line 5002 of file " + in + " - '8 20\n'"},
      {body + "5 7\n", "n outside 8 to 9223372036854775806 on line 5002 of file " + in + " - '5 7\n'"},
      {body + "5 20 x\n7 20\n", "Bad line in file " + in + " - '5 20 x\n'"},
  };
  for (const auto& [bytes, message] : scans) {
    ResetJob();
    Job().InputFile = in;
    WriteWhole(in, "9:M:0:2:2\n" + bytes);
    KeptCandidates kept;
    EXPECT_FALSE(RangeScan(Job(), &kept));
    EXPECT_EQ(DrainStatus().back(), message);
    EXPECT_FALSE(kept.Complete());
    EXPECT_EQ(kept.Bytes(), 0u);
  }
  // The run: k 3..131, n 20..21.
  const std::pair<std::string, std::string> loads[] = {
      {"5 20\n259 21\n", "Invalid K value in input file"},
      {"5 20\n7 22\n", "Invalid N value in input file"},
  };
  for (const auto& [body2, message] : loads) {
    ResetJob();
    Job().InputFile = in;
    WriteWhole(in, "9:M:0:2:2\n" + body2);
    KeptCandidates kept;
    ASSERT_TRUE(RangeScan(Job(), &kept));
    TestRun t(131, 20, 21, 2, false, Path("o.txt"));
    EXPECT_FALSE(LoadBitmap(t.run, Job(), &kept));
    EXPECT_EQ(DrainStatus().back(), message);
  }
}
