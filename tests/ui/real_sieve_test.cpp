// The dialog end to end with real sieves: the fields filled and Start clicked
// as a user does, the event loop pumped until the job's end record has been
// handled. A Twin sieve to an end p writes the very file parvex-cli writes for
// the same job and thread count; the log list and the log file hold the same
// lines (the list also those beginning with "-"); and closing the window in
// the middle of a sieve stops it and leaves a complete output file, equal to
// a parvex-cli run to the depth that file records; a resume and a merge of
// Multi-Math sets started from the dialog write what parvex-cli writes; an
// automatic series of jobs moves on window by window until Stop. Cost: a small box sieved to
// about 10^6 per job, and a sieve of a second or two, each run twice.
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "job/sieve_job.hpp"
#include "tests/support/files.hpp"
#include "ui_fixture.hpp"

namespace parvex::ui::test {
namespace {

using D = CParvexDlg;

using parvex::test::ReadWhole;

// The first line of a candidate file, and its number of body lines.
struct FileSummary {
  std::string header;
  std::size_t lines = 0;
};

FileSummary Summary(const std::string& text) {
  FileSummary s;
  std::istringstream in(text);
  std::getline(in, s.header);
  for (std::string l; std::getline(in, l);) ++s.lines;
  return s;
}

// Runs parvex-cli in dir with the arguments; its exit status.
int RunCli(const std::filesystem::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && '" PARVEX_CLI_PATH "' " + args + " --log '" +
                          (dir / "cli.log").string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

class RealSieve : public DialogTest {
 protected:
  // The box every test here sieves: Twin, k 3 .. 20001, n 1000 .. 1019.
  void FillTwinBox(const std::string& output, int threads) {
    Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / output).string()));
    Type(D::IDC_K_MAX, "20001");
    Type(D::IDC_N_MIN, "1000");
    Type(D::IDC_N_MAX, "1019");
    Type(D::IDC_THREADS, QString::number(threads));
    ASSERT_EQ(Combo()->currentText(), QString::fromUtf8("Twin k.2^n\u00b11"));
  }
  static std::string CliBox(const std::string& output, int threads) {
    return "--new --output " + output + " --kmin 3 --kmax 20001 --nmin 1000 --nmax 1019 --type twin --threads " +
           std::to_string(threads);
  }
  void ClickStart() { QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton); }
};

TEST_F(RealSieve, ATwinSieveToAnEndPWritesWhatTheCliWrites) {
  for (int threads : {0, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string gui = "gui" + std::to_string(threads) + ".txt", cli = "cli" + std::to_string(threads) + ".txt";
    FillTwinBox(gui, threads);
    Check(D::IDC_USE_START_STOP)->setChecked(true);
    Type(D::IDC_END_P, "1000000");
    ClickStart();
    ASSERT_EQ(dlg->Running, 1);
    EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Stop");
    ASSERT_TRUE(WaitFor([this] { return dlg->Running == 0; }, 120000));
    EXPECT_TRUE(prompts.shown.empty()) << prompts.Texts().join("\n").toStdString();
    EXPECT_TRUE(
        LogHas(threads == 0 ? "Thrd 0: Termination P value reached. " : "PGenThrd: Terminal P value reached. "));
    EXPECT_TRUE(LogHas("All threads terminated. "));
    EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Start");
    EXPECT_TRUE(dlg->Item(D::IDC_K_MIN)->isEnabled());

    ASSERT_EQ(RunCli(dir, CliBox(cli, threads) + " --end-p 1000000"), 0);
    const std::string guiText = ReadWhole(dir / gui), cliText = ReadWhole(dir / cli);
    const FileSummary s = Summary(guiText);
    EXPECT_GT(s.lines, 100u) << "survivors to compare";
    EXPECT_GE(std::strtoull(s.header.c_str(), nullptr, 10), 1000000u) << s.header;
    EXPECT_EQ(guiText, cliText) << "header and survivors";
  }
}

TEST_F(RealSieve, TheLogListAndTheLogFileHoldTheSameLines) {
  FillTwinBox("log.txt", 1);
  Check(D::IDC_USE_START_STOP)->setChecked(true);
  Type(D::IDC_END_P, "1000000");
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return dlg->Running == 0; }, 120000));
  QStringList shown;
  for (const QString& l : dlg->LogLines())
    if (!l.startsWith('-')) shown << l;
  QStringList inFile;
  for (const std::string& l : LogFileLines()) inFile << QString::fromStdString(l);
  EXPECT_EQ(inFile, shown);
  EXPECT_GT(inFile.size(), 8);
  EXPECT_TRUE(inFile.first().startsWith(StartupBanner));
  EXPECT_TRUE(inFile.last().startsWith("All threads terminated. "));
}

TEST_F(RealSieve, ClosingTheWindowDuringASieveLeavesACompleteOutputFile) {
  // Single thread: its depth is the top of a group of six primes, so a
  // parvex-cli run to that very p stops at the same group.
  FillTwinBox("closed.txt", 0);
  ClickStart();
  ASSERT_EQ(dlg->Running, 1);
  // Let it sieve until the statistics show a depth past 10^6.
  ASSERT_TRUE(WaitFor([this] { return Edit(D::IDC_CURRENT_P)->text().toULongLong() > 1000000; }, 60000));
  EXPECT_GT(Edit(D::IDC_K_LEFT)->text().toULongLong(), 0u);
  dlg->close();
  EXPECT_TRUE(dlg->isVisible()) << "the window waits for the job's end record";
  ASSERT_TRUE(WaitFor([this] { return !dlg->isVisible(); }, 60000));
  EXPECT_EQ(dlg->Running, 0);
  EXPECT_TRUE(LogHas("Stop command received, shutting down. "));

  const std::string guiText = ReadWhole(dir / "closed.txt");
  const FileSummary s = Summary(guiText);
  const std::uint64_t depth = std::strtoull(s.header.c_str(), nullptr, 10);
  EXPECT_GT(depth, 1000000u) << s.header;
  EXPECT_GT(s.lines, 0u);
  EXPECT_EQ(guiText.back(), '\n') << "complete to its last line";
  ASSERT_EQ(RunCli(dir, CliBox("cli.txt", 0) + " --end-p " + std::to_string(depth)), 0);
  EXPECT_EQ(guiText, ReadWhole(dir / "cli.txt"));
}

// "Resume Old Sieve" of the dialog's own output in fast array mode (the
// preset): the parameter record shows the file's ranges, and the resumed
// file equals parvex-cli's resume of the same file to the same end p.
TEST_F(RealSieve, AResumeFromTheDialogWritesWhatTheCliWrites) {
  FillTwinBox("first.txt", 1);
  Check(D::IDC_USE_START_STOP)->setChecked(true);
  Type(D::IDC_END_P, "1000000");
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return dlg->Running == 0; }, 120000));
  const std::string header = Summary(ReadWhole(dir / "first.txt")).header;
  const std::string depth = header.substr(0, header.find(':'));

  Make();  // a fresh dialog, as after a restart of the program
  QTest::mouseClick(Radio(D::IDC_RESUME_SIEVE), Qt::LeftButton);
  EXPECT_TRUE(Check(D::IDC_FAST_ARRAY)->isChecked());
  Type(D::IDC_INPUT_FILE, QString::fromStdString((dir / "first.txt").string()));
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "resumed.txt").string()));
  Check(D::IDC_USE_START_STOP)->setChecked(true);
  Type(D::IDC_START_P, QString::fromStdString(depth));
  Type(D::IDC_END_P, "3000000");
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return dlg->Running == 0; }, 120000));
  EXPECT_TRUE(prompts.shown.empty()) << prompts.Texts().join("\n").toStdString();
  // The file's ranges are those of its survivors: k up to the largest left.
  EXPECT_GT(Edit(D::IDC_K_MAX)->text().toULongLong(), 19000u);
  EXPECT_LE(Edit(D::IDC_K_MAX)->text().toULongLong(), 20001u);
  EXPECT_EQ(Edit(D::IDC_N_MIN)->text(), "1000");
  EXPECT_EQ(Edit(D::IDC_N_MAX)->text(), "1019");
  ASSERT_EQ(RunCli(dir, "--resume --fast-array --input first.txt --output cli.txt --threads 1 --end-p 3000000"), 0);
  const std::string resumed = ReadWhole(dir / "resumed.txt");
  EXPECT_GE(std::strtoull(resumed.c_str(), nullptr, 10), 3000000u);
  EXPECT_EQ(resumed, ReadWhole(dir / "cli.txt"));
}

// "Combine Sieve Results" with "Fast Array Mode" cleared merges two
// Multi-Math sets, the halves of one p range made by parvex-cli, into the set
// parvex-cli's own --combine writes.
TEST_F(RealSieve, ACombineFromTheDialogMergesMultiMathSetsAsTheCliDoes) {
  const std::string box = " --kmin 3 --kmax 2001 --nmin 40 --nmax 47 --type multi --threads 0";
  ASSERT_EQ(RunCli(dir, "--new --output S0 --end-p 2000" + box), 0);
  ASSERT_EQ(RunCli(dir, "--resume --input S0 --output S1 --end-p 30000 --threads 0"), 0);
  ASSERT_EQ(RunCli(dir, "--resume --input S0 --output S2 --start-p 30000 --end-p 90000 --threads 0"), 0);
  ASSERT_EQ(RunCli(dir, "--combine --input S1 --merge S2 --output C3"), 0);

  QTest::mouseClick(Radio(D::IDC_COMBINE), Qt::LeftButton);
  EXPECT_TRUE(Check(D::IDC_FAST_ARRAY)->isChecked()) << "the preset is the text combine";
  // On its box: the widget is wider than its indicator and text.
  QTest::mouseClick(Check(D::IDC_FAST_ARRAY), Qt::LeftButton, {}, QPoint(6, Check(D::IDC_FAST_ARRAY)->height() / 2));
  ASSERT_FALSE(Check(D::IDC_FAST_ARRAY)->isChecked());
  Type(D::IDC_INPUT_FILE, QString::fromStdString((dir / "S1").string()));
  Type(D::IDC_MERGE_FILE, QString::fromStdString((dir / "S2").string()));
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "S3").string()));
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return dlg->Running == 0; }, 60000));
  EXPECT_TRUE(LogHas("Merge of files completed. "));
  EXPECT_TRUE(Check(D::IDC_FAST_ARRAY)->isChecked()) << "back to the preset after the job";
  for (const char* ext : {"", ".MinusRef", ".PlusRef"}) {
    EXPECT_FALSE(ReadWhole(dir / (std::string("S3") + ext)).empty()) << ext;
    EXPECT_EQ(ReadWhole(dir / (std::string("S3") + ext)), ReadWhole(dir / (std::string("C3") + ext))) << ext;
  }
}

// An automatic series of real jobs: each reaches its end p on its own, so the
// next n window follows; Stop ends the series. Every finished window's file
// is the one parvex-cli writes for that window.
TEST_F(RealSieve, AnAutomaticSeriesSievesWindowAfterWindowUntilStop) {
  FillTwinBox("series", 0);
  Check(D::IDC_AUTO_INCREMENT)->setChecked(true);
  Check(D::IDC_USE_START_STOP)->setChecked(true);
  Type(D::IDC_END_P, "1000000");
  ClickStart();
  ASSERT_EQ(dlg->Running, 1);
  const std::string third = (dir / "series.1040.txt").string();
  ASSERT_TRUE(WaitFor([&] { return Job().OutputFile == third || dlg->Running == 0; }, 120000));
  ASSERT_EQ(dlg->Running, 1) << "the series went on to its third window";
  ClickStart();  // Stop
  ASSERT_TRUE(WaitFor([this] { return dlg->Running == 0; }, 60000));
  EXPECT_GE(Edit(D::IDC_N_MIN)->text().toULongLong(), 1040u);
  EXPECT_GE(dlg->LogLines().filter("Thrd 0: Termination P value reached.").size(), 2);
  for (int nMin : {1000, 1020}) {
    const std::string name = "series." + std::to_string(nMin) + ".txt";
    const std::string cli = "cli." + std::to_string(nMin) + ".txt";
    ASSERT_EQ(RunCli(dir, "--new --output " + cli + " --kmin 3 --kmax 20001 --nmin " + std::to_string(nMin) +
                              " --nmax " + std::to_string(nMin + 19) + " --type twin --threads 0 --end-p 1000000"),
              0);
    EXPECT_EQ(ReadWhole(dir / name), ReadWhole(dir / cli)) << name;
  }
}

}  // namespace
}  // namespace parvex::ui::test
