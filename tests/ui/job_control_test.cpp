// Starting and stopping jobs from the dialog: the output file checks, the
// automatic n series, Stop, and closing the window while a job runs. The jobs
// are real calculation threads; their parameters are refused by the engine
// (k Max 0, a missing input), so each ends quickly with its end record.
#include <sys/stat.h>

#include <QTest>
#include <fstream>

#include "job/sieve_job.hpp"
#include "tests/support/files.hpp"
#include "ui_fixture.hpp"

namespace parvex::ui::test {
namespace {

using D = CParvexDlg;

using parvex::test::ReadWhole;

TEST_F(DialogTest, StartWithoutOutputNameAsksForOne) {
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].text, "An output file name is required.");
  EXPECT_EQ(prompts.shown[0].caption, AppTitle());
  EXPECT_EQ(dlg->Running, 0);
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Start");
  for (int id : {D::IDC_K_MIN, D::IDC_OUTPUT_FILE, D::IDC_NEW_SIEVE, D::IDC_MEMORY})
    EXPECT_TRUE(dlg->Item(id)->isEnabled()) << id;
}

TEST_F(DialogTest, StartWithARefusedFieldStartsNothing) {
  const auto out = dir / "o.txt";
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString(out.string()));
  Type(D::IDC_N_MAX, "1O0");  // letter O
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  EXPECT_EQ(prompts.Texts(), QStringList{"Enter a positive integer."});
  EXPECT_EQ(dlg->Running, 0);
  EXPECT_TRUE(Edit(D::IDC_N_MAX)->hasFocus());
  EXPECT_TRUE(dlg->Item(D::IDC_K_MIN)->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DialogTest, ExistingOutputFileNeedsAYesAndIsNeverDeleted) {
  const auto out = dir / "old.txt";
  { std::ofstream(out) << "3000:T:0:2:3\n5 1000\n"; }
  const QString name = QString::fromStdString(out.string());
  Type(D::IDC_OUTPUT_FILE, name);

  // No: nothing starts, the file is untouched.
  prompts.answers = {MsgAnswer::No};
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].text, "Output File " + name + " already exists, overwrite it?");
  EXPECT_EQ(prompts.shown[0].caption, name);
  EXPECT_EQ(prompts.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(prompts.shown[0].icon, MsgIcon::Question);
  EXPECT_EQ(dlg->Running, 0);
  EXPECT_TRUE(dlg->Item(D::IDC_K_MIN)->isEnabled());

  // Yes: the job starts and the file stays as it was (it may be the job's own
  // input; the writers replace it whole when they save).
  prompts.answers = {MsgAnswer::Yes};
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  EXPECT_EQ(dlg->Running, 1);
  EXPECT_EQ(Job().OutputFile, out.string());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadWhole(out), "3000:T:0:2:3\n5 1000\n");
}

// The consent covers every file the job would replace: a Multi-Math set's
// reference and per-form files too, and the merge's set. Without a Yes
// nothing starts and every file stays as it was.
TEST_F(DialogTest, EveryFileTheJobWouldReplaceNeedsTheYes) {
  const std::string base = (dir / "set").string();
  struct Case {
    const char* what;
    std::vector<std::string> existing;  // suffixes of base, in the job's order
    int startupId;
    int form;  // SaveForms flag to select, -1: none
  };
  const std::vector<Case> cases = {
      {"reference file of a new set", {".MinusRef"}, D::IDC_NEW_SIEVE, -1},
      {"header and plus reference", {"", ".PlusRef"}, D::IDC_NEW_SIEVE, -1},
      {"selected per-form file", {".TSGminusLM"}, D::IDC_NEW_SIEVE, 15},
      {"reference file of a merge", {".PlusRef"}, D::IDC_COMBINE, -1},
  };
  for (const auto& c : cases) {
    for (const auto& e : c.existing) std::ofstream(base + e) << "keep\n";
    if (c.form >= 0) dlg->Save.Forms[static_cast<std::size_t>(c.form)] = true;
    Type(D::IDC_OUTPUT_FILE, QString::fromStdString(base));
    Combo()->setCurrentIndex(11);  // Multi-Math
    Radio(c.startupId)->click();
    if (c.startupId == D::IDC_COMBINE) Check(D::IDC_FAST_ARRAY)->setChecked(false);
    prompts.shown.clear();
    prompts.answers = {MsgAnswer::No};
    QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
    ASSERT_EQ(prompts.shown.size(), 1u) << c.what;
    const QString first = QString::fromStdString(base + c.existing[0]);
    QString text = "Output File " + first + " already exists, overwrite it?";
    if (c.existing.size() > 1) {
      text += "\n\nThe job also replaces:";
      for (std::size_t i = 1; i < c.existing.size(); ++i) text += "\n" + QString::fromStdString(base + c.existing[i]);
    }
    EXPECT_EQ(prompts.shown[0].text, text) << c.what;
    EXPECT_EQ(prompts.shown[0].caption, first) << c.what;
    EXPECT_EQ(dlg->Running, 0) << c.what;
    for (const auto& e : c.existing) {
      EXPECT_EQ(ReadWhole(base + e), "keep\n") << c.what;
      std::filesystem::remove(base + e);
    }
    if (c.form >= 0) dlg->Save.Forms[static_cast<std::size_t>(c.form)] = false;
  }
}

// A FIFO as the input is refused before the job starts (its open would block
// the job where Stop cannot reach it), and so is an output name the system
// cannot take.
TEST_F(DialogTest, UnusableInputOrOutputNamesStartNothing) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "o.txt").string()));
  Type(D::IDC_INPUT_FILE, QString::fromStdString(fifo));
  Radio(D::IDC_RESUME_SIEVE)->click();
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  EXPECT_EQ(prompts.Texts(),
            QStringList{QString::fromStdString("Input file " + fifo + " is not a regular file (a FIFO).")});
  EXPECT_EQ(dlg->Running, 0);

  prompts.shown.clear();
  Radio(D::IDC_NEW_SIEVE)->click();
  const std::string longName = (dir / std::string(256, 'n')).string();
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString(longName));
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_TRUE(prompts.shown[0].text.contains("is too long")) << prompts.shown[0].text.toStdString();
  EXPECT_EQ(dlg->Running, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / std::string(255, 'n')));
}

TEST_F(DialogTest, NewOutputFileIsCreatedEmptyOrReportedAndTheJobStartsAnyway) {
  const auto out = dir / "new.txt";
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString(out.string()));
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_EQ(dlg->Running, 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(std::filesystem::exists(out));

  const QString bad = QString::fromStdString((dir / "no-such-folder" / "x.txt").string());
  Type(D::IDC_OUTPUT_FILE, bad);
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].text, "Output File " + bad + " cannot be created.");
  EXPECT_EQ(prompts.shown[0].caption, AppTitle());
  EXPECT_EQ(dlg->Running, 1);
  ASSERT_TRUE(WaitIdle());
}

// The job record gets the fields and the dialog's save options, which the
// dialog keeps (not the record) from one job to the next.
TEST_F(DialogTest, StartFillsTheJobRecordFromTheFieldsAndSaveOptions) {
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "o.txt").string()));
  Type(D::IDC_MERGE_FILE, "merge-name");
  Type(D::IDC_K_MIN, "5");
  Type(D::IDC_N_MIN, "10");
  Type(D::IDC_N_MAX, "20");
  Type(D::IDC_MEMORY, "64");
  Type(D::IDC_THREADS, "2");
  Combo()->setCurrentIndex(11);
  dlg->Save.Forms[9] = true;
  dlg->Save.CheckpointOnly = true;
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  ASSERT_EQ(dlg->Running, 1);
  EXPECT_EQ(Job().Startup, 0);
  EXPECT_EQ(Job().KMin, 5u);
  EXPECT_EQ(Job().NMin, 10u);
  EXPECT_EQ(Job().NMax, 20u);
  EXPECT_EQ(Job().MemoryMB, 64);
  EXPECT_EQ(Job().MathType, 12);
  EXPECT_EQ(Job().MergeFile, "merge-name");
  EXPECT_EQ(Job().SaveIntervalSec, 1440 * 60);
  EXPECT_EQ(Job().FastArray, 0);
  for (int f = 0; f < SaveFormCount; ++f)
    EXPECT_EQ(Job().SaveForms[static_cast<std::size_t>(f)].load(), f == 9 ? 1 : 0) << f;
  EXPECT_EQ(Job().CheckpointOnly.load(), 1);
  ASSERT_TRUE(WaitIdle());
}

// A series job that sent progress is followed by the next n window; the job
// after it sends none (its parameters are refused), which ends the series.
TEST_F(DialogTest, AutomaticSeriesMovesTheNWindowUpByItsWidth) {
  const std::string base = (dir / "run").string();
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString(base));
  Type(D::IDC_N_MIN, "100");
  Type(D::IDC_N_MAX, "199");
  Check(D::IDC_AUTO_INCREMENT)->setChecked(true);
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  ASSERT_EQ(dlg->Running, 1);
  EXPECT_EQ(Job().OutputFile, base + ".100.txt");
  EXPECT_EQ(Job().NMin, 100u);
  EXPECT_EQ(Edit(D::IDC_OUTPUT_FILE)->text().toStdString(), base) << "the field keeps the base name";
  EXPECT_FALSE(std::filesystem::exists(base + ".100.txt")) << "a series name is not tested or created";

  dlg->OnStatusText("$ Startup Startup");  // the job sieved
  ASSERT_TRUE(WaitFor([] { return Job().OutputFile.find(".200.txt") != std::string::npos; }));
  EXPECT_EQ(Job().OutputFile, base + ".200.txt");
  EXPECT_EQ(Job().NMin, 200u);
  EXPECT_EQ(Job().NMax, 299u);
  EXPECT_EQ(Edit(D::IDC_N_MIN)->text(), "200");
  EXPECT_EQ(Edit(D::IDC_N_MAX)->text(), "299");
  // The second job is refused at once, so whether the dialog still shows it
  // running here depends on the machine's load: its two end lines below
  // show that it ran.

  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Job().OutputFile, base + ".200.txt") << "the second job sent no progress: the series ends";
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Start");
  EXPECT_EQ(dlg->LogLines().filter("All threads terminated.").size(), 2);
}

TEST_F(DialogTest, StopEndsASeries) {
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "run").string()));
  Type(D::IDC_N_MIN, "100");
  Type(D::IDC_N_MAX, "199");
  Check(D::IDC_AUTO_INCREMENT)->setChecked(true);
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  dlg->OnStatusText("$ 10 100");
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);  // Stop
  EXPECT_EQ(dlg->UserStopped, 1);
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Stop") << "until the end record arrives";
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Job().OutputFile, (dir / "run.100.txt").string());
  EXPECT_EQ(Edit(D::IDC_N_MIN)->text(), "100");
  EXPECT_TRUE(LogHas("Stop command received, shutting down. "));
  EXPECT_EQ(dlg->LogLines().filter("All threads terminated.").size(), 1);
}

TEST_F(DialogTest, ClosingWhileAJobRunsStopsItAndWaitsForItsEnd) {
  for (bool escape : {false, true}) {
    Make();
    Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / (escape ? "e.txt" : "c.txt")).string()));
    QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
    ASSERT_EQ(dlg->Running, 1);
    if (escape)
      QTest::keyClick(dlg.get(), Qt::Key_Escape);
    else
      dlg->close();
    // Still open: the job has not reported its end yet.
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->UserStopped, 1);
    ASSERT_NE(dlg->CalcThread, nullptr);
    EXPECT_TRUE(dlg->CalcThread->StopRequested());
    ASSERT_TRUE(WaitFor([this] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->Running, 0);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(LogHas("Stop command received, shutting down. "));
    EXPECT_TRUE(LogHas("All threads terminated. "));
  }
}

TEST_F(DialogTest, ClosingWhenIdleEndsTheDialogAtOnce) {
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

}  // namespace
}  // namespace parvex::ui::test
