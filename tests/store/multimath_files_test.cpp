// The Multi-Math set: golden bytes of every file, the statistics lines against
// the files they describe, round trips through the header scan and the
// reference load, every refusal, and saves that fail part-way (the resume set
// is published whole or not at all, reference files before the header).
#include "store/multimath_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cinttypes>
#include <functional>
#include <map>

#include "file_test_support.hpp"
#include "store/candidate_file.hpp"

using namespace parvex;
using namespace parvex::test;

namespace {

struct FormFileSpec {
  MMForm form;
  int flag;
  const char* ext;
  int mask;
};
// The per-form files in the writer's order, as the users know them.
const FormFileSpec kForms[] = {
    {MMForm::Minus, 1, ".Minus", 2},
    {MMForm::Plus, 2, ".Plus", 1},
    {MMForm::Twin, 3, ".Twin", 3},
    {MMForm::SG, 4, ".SG", 10},
    {MMForm::CC, 5, ".CC", 5},
    {MMForm::TSG, 6, ".TSG", 11},
    {MMForm::TCC, 7, ".TCC", 7},
    {MMForm::CC1, 8, ".CC1", 42},
    {MMForm::CC2, 9, ".CC2", 21},
    {MMForm::LM, 10, ".LM", 43},
    {MMForm::LP, 11, ".LP", 23},
    {MMForm::TorSG, 12, ".TOrSG", 2},
    {MMForm::TorCC, 13, ".TOrCC", 1},
    {MMForm::TSGorCC1, 14, ".TSGorCC1", 2},
    {MMForm::TCCorCC2, 15, ".TCCorCC2", 1},
    {MMForm::TSGminusLM, 16, ".TSGminusLM", 2},
    {MMForm::TCCminusLP, 17, ".TCCminusLP", 1},
    {MMForm::TSGorCC1orTSM, 19, ".TSM", 2},
    {MMForm::TCCorCC2orTCM, 18, ".TCM", 1},
};

void SelectAll(bool on) {
  for (auto& f : Job().SaveForms) f.store(on ? 1 : 0);
}

// A per-form file written the obvious way: FormTest for every (k, n).
std::string OracleForm(const SieveRun& run, std::uint64_t p, const FormFileSpec& f) {
  std::string s = Format("%" PRIu64 ":%c:%c:2:%d\n", p, FormLetter(f.mask), ChainDigit(f.mask), f.mask);
  for (std::uint64_t n = run.NMin; n <= run.NMax; ++n)
    for (std::uint64_t k = 3; k <= run.KMax; k += 2)
      if (FormTest(f.form, run.MinusRows, run.PlusRows, run.NMin, k, n)) s += Format("%" PRIu64 " %" PRIu64 "\n", k, n);
  return s;
}

std::string RowBytesOf(const TestRun& t, std::uint64_t* const* rows) {
  std::string s;
  for (std::uint64_t r = 0; r < t.RowCount(); ++r) s.append(reinterpret_cast<const char*>(rows[r]), t.run.RowBytes);
  return s;
}

std::uint64_t BodyLines(const std::string& file) {
  std::uint64_t n = 0;
  for (char c : file) n += c == '\n';
  return n - 1;
}

// Every file of a set, by name, for before/after comparisons.
std::map<std::string, std::string> Snapshot(const std::string& base) {
  std::map<std::string, std::string> files;
  files[""] = ReadWhole(base);
  files[".MinusRef"] = ReadWhole(base + ".MinusRef");
  files[".PlusRef"] = ReadWhole(base + ".PlusRef");
  for (const auto& f : kForms) files[f.ext] = ReadWhole(base + f.ext);
  return files;
}

class MultiMathFiles : public FileTest {};

}  // namespace

// Golden files from an independent script; the statistics lines of both sets
// must agree with the line counts of the files written in the same save.
TEST_F(MultiMathFiles, GoldenSetAndStatisticsThatMatchTheFiles) {
  TestRun t(131, 10, 12, 2, true, Path("mm"));
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 11, 2); });
  t.Pattern(t.run.PlusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 1000, 2); });
  Job().KMin = 3;
  Job().CurrentP.store(7);  // the header carries the p argument
  SelectAll(true);
  ASSERT_TRUE(WriteMultiMathOutput(t.run, 5000011));

  for (const char* ext : {"", ".MinusRef", ".PlusRef"})
    EXPECT_EQ(ReadWhole(Path("mm") + ext), ReadWhole(DataPath("candidate_files/mm") + ext)) << "mm" << ext;
  std::map<std::string, std::uint64_t> lines;
  for (const auto& f : kForms) {
    const std::string got = ReadWhole(Path("mm") + f.ext);
    EXPECT_EQ(got, ReadWhole(DataPath("candidate_files/mm") + f.ext)) << f.ext;
    EXPECT_EQ(got, OracleForm(t.run, 5000011, f)) << f.ext;
    lines[f.ext] = BodyLines(got);
  }
  // TSGminusLM and LM split TSG; TCCminusLP and LP split TCC.
  EXPECT_EQ(lines[".TSG"], lines[".LM"] + lines[".TSGminusLM"]);
  EXPECT_EQ(lines[".TCC"], lines[".LP"] + lines[".TCCminusLP"]);

  auto L = [&](const char* ext) { return lines[ext]; };
  const std::vector<std::string> expected = {
      "Writing bitmap output files",
      "Counts in memory",
      Format("Single:    p=5000011, Minus=%" PRIu64 ", Plus=%" PRIu64 " - ", L(".Minus"), L(".Plus")),
      Format("Double:    Twin=%" PRIu64 ", SG=%" PRIu64 ", CC=%" PRIu64 " - ", L(".Twin"), L(".SG"), L(".CC")),
      Format("Triple:    TSG=%" PRIu64 ", TCC=%" PRIu64 ", CC1=%" PRIu64 ", CC2=%" PRIu64 " - ", L(".TSG"), L(".TCC"),
             L(".CC1"), L(".CC2")),
      Format("Quad/Spec: LM=%" PRIu64 ", LP=%" PRIu64 ", TorSG=%" PRIu64 ", TorCC=%" PRIu64 " - ", L(".LM"), L(".LP"),
             L(".TOrSG"), L(".TOrCC")),
      Format("Quad/Spec: TSGorCC1=%" PRIu64 ", TCCorCC2=%" PRIu64 ", TSGorCC1orTSM=%" PRIu64 ", TCCorCC2orTCM=%" PRIu64
             " - ",
             L(".TSGorCC1"), L(".TCCorCC2"), L(".TSM"), L(".TCM")),
      "Data written to files",
      Format("Single:  p=5000011, Minus=%" PRIu64 ", Plus=%" PRIu64 " - ", L(".Minus"), L(".Plus")),
      Format("Double:  Twin=%" PRIu64 ", SG=%" PRIu64 ", CC=%" PRIu64 " - ", L(".Twin"), L(".SG"), L(".CC")),
      Format("Triple/Quad: TSG=%" PRIu64 ", TCC=%" PRIu64 ", CC1=%" PRIu64 ", CC2=%" PRIu64 ", LM=%" PRIu64
             ", LP=%" PRIu64 " - ",
             L(".TSG"), L(".TCC"), L(".CC1"), L(".CC2"), L(".LM"), L(".LP")),
      Format("Spec: TorSG=%" PRIu64 ", TorCC=%" PRIu64 " - ", L(".TOrSG"), L(".TOrCC")),
      Format("Spec: TSGorCC1=%" PRIu64 ", TCCorCC2=%" PRIu64 ", TSGorCC1orTSM=%" PRIu64 ", TCCorCC2orTCM=%" PRIu64
             " - ",
             L(".TSGorCC1"), L(".TCCorCC2"), L(".TSM"), L(".TCM")),
  };
  EXPECT_EQ(DrainStatus(), expected);
}

// Geometries at the edges: one n (three rows, the forms read both neighbour
// rows), KMax = 3 (one bit per row), KMax at a word boundary, a KMin that
// clears the start of the rows.
TEST_F(MultiMathFiles, PerFormFilesMatchTheFormulasAtTheEdges) {
  struct Geometry {
    std::uint64_t kMax, nMin, nMax, kMin;
  };
  SelectAll(true);
  for (Geometry g :
       {Geometry{1001, 40, 40, 3}, Geometry{3, 8, 11, 3}, Geometry{129, 20, 23, 3}, Geometry{4099, 100, 102, 257}}) {
    TestRun t(g.kMax, g.nMin, g.nMax, 2, true, Path("e"), g.kMin);
    t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return !Keep(k, n, 5, 4); });
    t.Pattern(t.run.PlusRows, [](std::uint64_t k, std::uint64_t n) { return !Keep(k, n, 500, 4); });
    Job().KMin = g.kMin;
    ASSERT_TRUE(WriteMultiMathOutput(t.run, 1234));
    EXPECT_EQ(ReadWhole(Path("e.MinusRef")), RowBytesOf(t, t.run.MinusRows));
    EXPECT_EQ(ReadWhole(Path("e.PlusRef")), RowBytesOf(t, t.run.PlusRows));
    EXPECT_EQ(ReadWhole(Path("e.MinusRef")).size(), (g.nMax - g.nMin + 3) * RowBytesFor(g.kMax));
    EXPECT_EQ(ReadWhole(Path("e")),
              Format("Multi-Math, see individual files.\nThe MinusRef and PlusRef files are "
                     "used to reload the sieve data.\n1234|%" PRIu64 "|%" PRIu64 "|%" PRIu64 "|%" PRIu64,
                     g.kMin, g.kMax, g.nMin, g.nMax));
    for (const auto& f : kForms) EXPECT_EQ(ReadWhole(Path("e") + f.ext), OracleForm(t.run, 1234, f)) << f.ext;
  }
}

// Write, scan the header, load the references into a run built from the scan,
// write again: the same bytes in every file.
TEST_F(MultiMathFiles, RoundTripGivesIdenticalFiles) {
  TestRun t(20001, 300, 309, 2, true, Path("a"), 7);
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 1, 3); });
  t.Pattern(t.run.PlusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 2, 3); });
  Job().KMin = 7;
  SelectAll(true);
  ASSERT_TRUE(WriteMultiMathOutput(t.run, 987654321));
  const auto first = Snapshot(Path("a"));

  ResetJob();
  SelectAll(true);
  SieveJob& job = Job();
  job.InputFile = Path("a");
  ASSERT_TRUE(RangeScan(Job()));
  EXPECT_EQ(job.KMin, 7u);
  EXPECT_EQ(job.KMax, 20001u);
  EXPECT_EQ(job.NMin, 300u);
  EXPECT_EQ(job.NMax, 309u);
  EXPECT_EQ(job.KBase, 3u);
  EXPECT_EQ(job.MathType, 12);
  EXPECT_EQ(job.FormMask, 2);
  EXPECT_EQ(job.MultiMath, 1);
  EXPECT_EQ(job.GeneratorP.load(), 987654321u);
  EXPECT_EQ(job.CurrentP.load(), 987654321u);
  EXPECT_TRUE(job.NCounts.empty());
  EXPECT_EQ(DrainStatus(), (std::vector<std::string>{"Getting range of candidates in input file " + Path("a") + ".",
                                                     "& 7 20001 300 309 12"}));

  TestRun back(job.KMax, job.NMin, job.NMax, job.FormMask, true, Path("b"), job.KMin);
  ASSERT_TRUE(LoadBitmap(back.run, Job()));
  EXPECT_EQ(RowBytesOf(back, back.run.MinusRows), RowBytesOf(t, t.run.MinusRows));
  EXPECT_EQ(RowBytesOf(back, back.run.PlusRows), RowBytesOf(t, t.run.PlusRows));
  const std::int64_t minusCands = CountCandidates(t.run.MinusRows + 1, t.run.NCount, BitsFor(t.run.KMax));
  EXPECT_EQ(job.CandidatesLeft.load(), minusCands);
  EXPECT_EQ(DrainStatus(),
            (std::vector<std::string>{
                "Loading candidates from input file " + Path("a") + ".",
                Format(" - p:987654321;  Minus cand: %" PRId64 ";  k: 7 to 20001;  n: 300 to 309", minusCands)}));
  ASSERT_TRUE(WriteMultiMathOutput(back.run, job.CurrentP.load()));
  EXPECT_EQ(Snapshot(Path("b")), first);
}

TEST_F(MultiMathFiles, HeaderRecognitionAndScan) {
  for (auto [line, is] : std::vector<std::pair<std::string, bool>>{{"Multi-Math", false},
                                                                   {"Multi-Math\n", false},
                                                                   {"Multi-Math\r\n", false},
                                                                   {"Multi-Math,\n", true},
                                                                   {"Multi-Math, see individual files.", true},
                                                                   {"multi-math, see individual files.\n", false},
                                                                   {" Multi-Math, see\n", false}})
    EXPECT_EQ(IsMultiMathHeader(line), is) << line;

  const std::string head = "Multi-Math, see individual files.\nThe MinusRef and PlusRef files are used.\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"LF, no break after line 3", head + "11|5|99|20|30", true},
      {"CR LF and a break after line 3", "Multi-Math, x\r\nline two\r\n11|5|99|20|30\r\n", true},
      {"blanks before the numbers", head + " 11| 5| 99| 20| 30", true},
      {"four values", head + "11|5|99|20", false},
      {"no third line", head, false},
      {"no second line", "Multi-Math, x\n", false},
      {"a value past 64 bits", head + "11|5|99999999999999999999|20|30", false},
      {"a negative value", head + "11|5|-99|20|30", false},
      {"commas for bars", head + "11,5,99,20,30", false},
      {"a second line too long for the reader", "Multi-Math, x\n" + std::string(400, 'x') + "\n11|5|99|20|30", false},
  };
  for (const Case& c : cases) {
    ResetJob();
    Job().InputFile = Path("h");
    WriteWhole(Path("h"), c.bytes);
    EXPECT_EQ(RangeScan(Job()), c.ok) << c.what;
    auto lines = DrainStatus();
    if (c.ok) {
      EXPECT_EQ(lines.back(), "& 5 99 20 30 12") << c.what;
      EXPECT_EQ(Job().CurrentP.load(), 11u);
      EXPECT_EQ(Job().MultiMath, 1);
    } else {
      EXPECT_EQ(lines.back(), "Unable to parse parameters from Multi-Math file.") << c.what;
      EXPECT_TRUE(JobFailed());
    }
  }
  ResetJob();
  Job().UseStartStop = 1;
  Job().StartP = 4000;
  Job().InputFile = Path("h");
  WriteWhole(Path("h"), head + "11|5|99|20|30");
  ASSERT_TRUE(RangeScan(Job()));
  EXPECT_EQ(Job().GeneratorP.load(), 4000u);
  EXPECT_EQ(Job().CurrentP.load(), 4000u);
}

// The reference files must be there, readable and of the bitmap's size; the
// minus file is read (and counted) before the plus file is opened.
TEST_F(MultiMathFiles, ReferenceLoadRefusals) {
  TestRun t(131, 20, 21, 2, true, Path("s"));
  t.Pattern(t.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 1, 2); });
  Job().KMin = 3;
  ASSERT_TRUE(WriteMultiMathCheckpoint(t.run, 50));
  const std::string minus = ReadWhole(Path("s.MinusRef"));
  const std::int64_t minusCands = CountCandidates(t.run.MinusRows + 1, 2, BitsFor(131));

  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string message;
    bool minusRead;
  };
  const Case cases[] = {
      {"no plus file", [&] { std::filesystem::remove(Path("s.PlusRef")); },
       "Open of plus reference file failed - No such file or directory", true},
      {"no minus file", [&] { std::filesystem::remove(Path("s.MinusRef")); },
       "Open of minus reference file failed - No such file or directory", false},
      {"short minus file", [&] { WriteWhole(Path("s.MinusRef"), minus.substr(0, 40)); },
       "Read of minus reference file failed - the file holds 40 bytes, the bitmap needs 64.", false},
      {"long plus file", [&] { WriteWhole(Path("s.PlusRef"), minus + "12345678"); },
       "Read of plus reference file failed - the file holds 72 bytes, the bitmap needs 64.", true},
      {"a folder for the plus file",
       [&] {
         std::filesystem::remove(Path("s.PlusRef"));
         std::filesystem::create_directory(Path("s.PlusRef"));
       },
       "Read of plus reference file failed - the file is not a regular file.", true},
      // A device has no size to compare: read, it would give an empty bitmap.
      {"a link to /dev/zero for the minus file",
       [&] {
         std::filesystem::remove(Path("s.MinusRef"));
         std::filesystem::create_symlink("/dev/zero", Path("s.MinusRef"));
       },
       "Read of minus reference file failed - the file is not a regular file.", false},
      {"a link to /dev/null for the plus file",
       [&] {
         std::filesystem::remove(Path("s.PlusRef"));
         std::filesystem::create_symlink("/dev/null", Path("s.PlusRef"));
       },
       "Read of plus reference file failed - the file is not a regular file.", true},
      {"a FIFO for the minus file, refused without waiting for a writer",
       [&] {
         std::filesystem::remove(Path("s.MinusRef"));
         ASSERT_EQ(::mkfifo(Path("s.MinusRef").c_str(), 0600), 0);
       },
       "Read of minus reference file failed - the file is not a regular file.", false},
  };
  for (const Case& c : cases) {
    ResetJob();
    std::filesystem::remove_all(Path("s.PlusRef"));
    Job().KMin = 3;
    ASSERT_TRUE(WriteMultiMathCheckpoint(t.run, 50));
    c.damage();
    ResetJob();
    Job().InputFile = Path("s");
    ASSERT_TRUE(RangeScan(Job()));
    TestRun back(Job().KMax, Job().NMin, Job().NMax, 2, true, Path("o"));
    EXPECT_FALSE(LoadBitmap(back.run, Job())) << c.what;
    EXPECT_TRUE(JobFailed());
    auto lines = DrainStatus();
    EXPECT_EQ(lines.back(), c.message) << c.what;
    if (c.minusRead) {
      EXPECT_EQ(RowBytesOf(back, back.run.MinusRows), minus) << c.what;
      EXPECT_EQ(Job().CandidatesLeft.load(), minusCands) << c.what;
    }
  }
  // A symlink to a regular file of the right size is read like the file.
  ResetJob();
  Job().KMin = 3;
  ASSERT_TRUE(WriteMultiMathCheckpoint(t.run, 50));
  std::filesystem::rename(Path("s.MinusRef"), Path("elsewhere"));
  std::filesystem::create_symlink(Path("elsewhere"), Path("s.MinusRef"));
  ResetJob();
  Job().InputFile = Path("s");
  ASSERT_TRUE(RangeScan(Job()));
  TestRun back(Job().KMax, Job().NMin, Job().NMax, 2, true, Path("o"));
  ASSERT_TRUE(LoadBitmap(back.run, Job())) << DrainStatus().back();
  EXPECT_EQ(RowBytesOf(back, back.run.MinusRows), minus);
}

TEST_F(MultiMathFiles, NoFormSelectedWritesOnlyTheResumeSet) {
  TestRun t(101, 10, 11, 2, true, Path("n"));
  Job().KMin = 3;
  ASSERT_TRUE(WriteMultiMathOutput(t.run, 17));
  auto lines = DrainStatus();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "Counts in memory");
  EXPECT_EQ(lines[2], "Single:    p=17, Minus=100, Plus=100 - ");
  EXPECT_EQ(lines[7], "No save files selected, only binary MinusRef and PlusRef saved.");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"n", "n.MinusRef", "n.PlusRef"}));
}

// CheckpointOnly and SaveForms are read at every save: a change between two
// saves applies to the next one.
TEST_F(MultiMathFiles, CheckpointsFollowTheOptionsOfTheMoment) {
  TestRun t(101, 10, 11, 2, true, Path("c"));
  Job().KMin = 3;
  SelectAll(true);
  Job().CheckpointOnly.store(1);
  ASSERT_TRUE(SaveCheckpoint(t.run, 17));
  EXPECT_EQ(DrainStatus(),
            (std::vector<std::string>{
                "Writing bitmap checkpoint files", "Calculating Stats", "Single:    p=17, Minus=100, Plus=100 - ",
                "Double:    Twin=100, SG=100, CC=100 - ", "Triple:    TSG=100, TCC=100, CC1=100, CC2=100 - ",
                "Quad/Spec: LM=100, LP=100, TorSG=100, TorCC=100 - ",
                "Quad/Spec: TSGorCC1=100, TCCorCC2=100, TSGorCC1orTSM=100, "
                "TCCorCC2orTCM=100 - "}));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"c", "c.MinusRef", "c.PlusRef"}));

  Job().CheckpointOnly.store(0);
  SelectAll(false);
  Job().SaveForms[18].store(1);  // flag 19: ".TSM", headed as a Minus sieve
  ASSERT_TRUE(SaveCheckpoint(t.run, 19));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"c", "c.MinusRef", "c.PlusRef", "c.TSM"}));
  EXPECT_EQ(ReadWhole(Path("c.TSM")).substr(0, 10), "19:M:0:2:2");
  auto lines = DrainStatus();
  EXPECT_EQ(lines.back(), "Spec: TSGorCC1=0, TCCorCC2=0, TSGorCC1orTSM=100, TCCorCC2orTCM=0 - ");
}

// A save that fails part-way: up to the reference files nothing of the old set
// changes; a failure in the per-form files leaves the new resume set and the
// old per-form files, each whole.
TEST_F(MultiMathFiles, FailedSaveLeavesWholeFiles) {
  SelectAll(true);
  Job().KMin = 3;
  TestRun old(30001, 10, 21, 2, true, Path("f"));
  old.Pattern(old.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 1, 2); });
  old.Pattern(old.run.PlusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 2, 2); });
  ASSERT_TRUE(WriteMultiMathOutput(old.run, 100));
  const auto before = Snapshot(Path("f"));
  TestRun next(30001, 10, 21, 2, true, Path("f"));
  next.Pattern(next.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 3, 2); });
  next.Pattern(next.run.PlusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 4, 2); });

  // The writer fills its temporary files in this order: header, minus, plus,
  // the per-form files.
  const std::int64_t header = static_cast<std::int64_t>(before.at("").size());
  const std::int64_t ref = static_cast<std::int64_t>(before.at(".MinusRef").size());
  std::int64_t perForm = 0;
  for (const auto& f : kForms) perForm += static_cast<std::int64_t>(before.at(f.ext).size());
  struct Case {
    std::int64_t budget;
    std::string message;
    bool resumeSetNew;
  };
  const std::string f = Path("f");
  const Case cases[] = {
      {0, "Unable to write output file " + f + " - No space left on device", false},
      {header - 1, "Unable to write output file " + f + " - No space left on device", false},
      {header + 10, "Write of minus reference file failed - No space left on device", false},
      {header + ref + ref / 2, "Write of plus reference file failed - No space left on device", false},
      {header + 2 * ref + 100, "Unable to write output file " + f + ".Minus - No space left on device", true},
      // Late in the per-form files: which of them runs out first depends on
      // the buffering, so only the kind of message is pinned.
      {header + 2 * ref + perForm / 2, "Unable to write output file " + f + ".", true},
  };
  for (const Case& c : cases) {
    if (Snapshot(Path("f")) != before) {
      ASSERT_TRUE(WriteMultiMathOutput(old.run, 100));
    }
    DrainStatus();
    SafeOutputFile::InjectFailureAfter(c.budget);
    EXPECT_FALSE(WriteMultiMathOutput(next.run, 200)) << c.budget;
    SafeOutputFile::InjectFailureAfter(-1);
    auto lines = DrainStatus();
    EXPECT_EQ(lines.back().substr(0, c.message.size()), c.message) << c.budget;
    EXPECT_FALSE(Contains(lines, "Data written to files"));
    auto after = Snapshot(Path("f"));
    for (const auto& [ext, bytes] : after) {
      const bool resumeFile = ext.empty() || ext == ".MinusRef" || ext == ".PlusRef";
      if (resumeFile && c.resumeSetNew)
        EXPECT_NE(bytes, before.at(ext)) << ext << " budget " << c.budget;
      else
        EXPECT_EQ(bytes, before.at(ext)) << ext << " budget " << c.budget;
    }
    EXPECT_EQ(Listing().size(), 3u + MMFormCount) << "a temporary file was left behind";
  }
  // A header that cannot be written touches nothing else.
  next.run.OutputName = Path("missing/f");
  EXPECT_FALSE(WriteMultiMathCheckpoint(next.run, 300));
  EXPECT_EQ(DrainStatus(), (std::vector<std::string>{
                               "Writing bitmap checkpoint files",
                               "Unable to open output file " + Path("missing/f") + " - No such file or directory"}));
  // A per-form name taken by a folder fails at publication, without the
  // second statistics.
  next.run.OutputName = Path("g");
  std::filesystem::create_directory(Path("g.Twin"));
  EXPECT_FALSE(WriteMultiMathOutput(next.run, 300));
  auto lines = DrainStatus();
  EXPECT_EQ(lines.back(), "Unable to replace output file " + Path("g.Twin") + " - Is a directory");
  EXPECT_FALSE(Contains(lines, "Data written to files"));
}

// The reference files are published before the header: when the plus file
// cannot be put in place, the minus file is already new but the header still
// names the old p, so a resume re-sieves from there (a deeper bitmap is
// harmless, a header ahead of its bitmaps would lose factors).
TEST_F(MultiMathFiles, HeaderIsNeverAheadOfTheReferenceFiles) {
  Job().KMin = 3;
  TestRun old(1001, 10, 12, 2, true, Path("h"));
  ASSERT_TRUE(WriteMultiMathCheckpoint(old.run, 100));
  const auto before = Snapshot(Path("h"));
  TestRun next(1001, 10, 12, 2, true, Path("h"));
  next.Pattern(next.run.MinusRows, [](std::uint64_t k, std::uint64_t n) { return Keep(k, n, 1, 2); });
  std::filesystem::remove(Path("h.PlusRef"));
  std::filesystem::create_directories(Path("h.PlusRef/taken"));
  DrainStatus();
  EXPECT_FALSE(WriteMultiMathCheckpoint(next.run, 200));
  EXPECT_EQ(DrainStatus().back(), "Unable to replace output file " + Path("h.PlusRef") + " - Is a directory");
  EXPECT_EQ(ReadWhole(Path("h")), before.at(""));
  EXPECT_EQ(ReadWhole(Path("h.MinusRef")), RowBytesOf(next, next.run.MinusRows));
}
