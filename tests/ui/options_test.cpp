// The Options dialog as the main dialog's Options button runs it: defaults,
// Cancel, OK carrying the values (the candidate file format among them) into
// the dialog, the next job and a job that is running, the save interval's
// validation, and "Execute Test".
#include <QButtonGroup>
#include <QComboBox>
#include <QTest>

#include "job/sieve_job.hpp"
#include "platform/thread.hpp"
#include "ui/options_dlg.hpp"
#include "ui_fixture.hpp"

namespace parvex::ui::test {
namespace {

using D = CParvexDlg;
using O = COptionsDlg;

template <class W>
W* In(QWidget* dialog, int id) {
  return static_cast<W*>(static_cast<O*>(dialog)->Item(id));
}

TEST_F(DialogTest, OptionsOpenWithTheDefaultsAndCancelChangesNothing) {
  bool seen = false;
  OnNextModal([&](QWidget* w) {
    seen = true;
    EXPECT_EQ(w->windowTitle(), "Parvex Options");
    EXPECT_TRUE(In<QRadioButton>(w, O::IDC_BELOW_NORMAL)->isChecked());
    EXPECT_FALSE(In<QRadioButton>(w, O::IDC_NORMAL)->isChecked());
    EXPECT_TRUE(In<QRadioButton>(w, O::IDC_FREE_RUN)->isChecked());
    EXPECT_EQ(In<QLineEdit>(w, O::IDC_SAVE_MINUTES)->text(), "1440");
    for (int id : O::FormBoxIds) EXPECT_FALSE(In<QCheckBox>(w, id)->isChecked()) << id;
    EXPECT_FALSE(In<QCheckBox>(w, O::IDC_CHECKPOINT_ONLY)->isChecked());
    EXPECT_EQ(In<QCheckBox>(w, 1014)->text(), "Minus");
    EXPECT_EQ(In<QCheckBox>(w, 1036)->text(), "TSG or CC1 or TSM");
    EXPECT_EQ(In<QCheckBox>(w, O::IDC_CHECKPOINT_ONLY)->text(),
              "Multi-Math - Only save checkpoint files until program stops.");
    EXPECT_TRUE(In<QPushButton>(w, O::IDC_EXECUTE_TEST)->isEnabled());
    // Change things, then cancel.
    In<QRadioButton>(w, O::IDC_IDLE)->click();
    In<QLineEdit>(w, O::IDC_SAVE_MINUTES)->setText("5");
    In<QCheckBox>(w, 1022)->setChecked(true);
    In<QPushButton>(w, O::IDCANCEL_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  ASSERT_TRUE(seen);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].text, "Option change cancelled");
  EXPECT_EQ(prompts.shown[0].caption, "Options");
  EXPECT_EQ(GetProcessPriorityClass(), PriorityClass::BelowNormal);
  EXPECT_EQ(dlg->SaveMinutes, 1440);
  EXPECT_EQ(dlg->Save, SaveOptions{});
}

TEST_F(DialogTest, OptionsOkStoresTheFormsCheckpointFlagAndInterval) {
  OnNextModal([&](QWidget* w) {
    In<QCheckBox>(w, 1014)->setChecked(true);  // Minus: flag 1
    In<QCheckBox>(w, 1020)->setChecked(true);  // LM: flag 10
    In<QCheckBox>(w, 1036)->setChecked(true);  // TSG or CC1 or TSM: flag 19
    In<QCheckBox>(w, O::IDC_CHECKPOINT_ONLY)->setChecked(true);
    In<QLineEdit>(w, O::IDC_SAVE_MINUTES)->setText("30");
    EXPECT_EQ(In<QComboBox>(w, O::IDC_FILE_FORMAT)->currentIndex(), 0);
    In<QComboBox>(w, O::IDC_FILE_FORMAT)->setCurrentIndex(2);  // ABCD
    In<QPushButton>(w, O::IDOK_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_EQ(dlg->Format, OutputFormat::Abcd);
  EXPECT_EQ(dlg->SaveMinutes, 30);
  for (int f = 0; f < SaveFormCount; ++f)
    EXPECT_EQ(dlg->Save.Forms[static_cast<std::size_t>(f)], f == 0 || f == 9 || f == 18) << f;
  EXPECT_TRUE(dlg->Save.CheckpointOnly);
  EXPECT_EQ(GetProcessPriorityClass(), PriorityClass::BelowNormal);

  // Opened again, it shows what was stored; the next job gets all of it.
  OnNextModal([&](QWidget* w) {
    EXPECT_EQ(In<QLineEdit>(w, O::IDC_SAVE_MINUTES)->text(), "30");
    EXPECT_TRUE(In<QCheckBox>(w, 1020)->isChecked());
    EXPECT_FALSE(In<QCheckBox>(w, 1021)->isChecked());
    EXPECT_TRUE(In<QCheckBox>(w, O::IDC_CHECKPOINT_ONLY)->isChecked());
    EXPECT_EQ(In<QComboBox>(w, O::IDC_FILE_FORMAT)->currentText(), "ABCD");
    In<QPushButton>(w, O::IDCANCEL_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "o.txt").string()));
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  EXPECT_EQ(Job().SaveIntervalSec, 30 * 60);
  for (int f = 0; f < SaveFormCount; ++f)
    EXPECT_EQ(Job().SaveForms[static_cast<std::size_t>(f)].load(), (f == 0 || f == 9 || f == 18) ? 1 : 0) << f;
  EXPECT_EQ(Job().CheckpointOnly.load(), 1);
  EXPECT_EQ(Job().Format, OutputFormat::Abcd);
  ASSERT_TRUE(WaitIdle());
}

// A running sieve reads the save options at every save: OK hands the new
// ones to it at once, while the save interval waits for the next job.
TEST_F(DialogTest, OptionsOkWhileASieveRunsReachTheRunningJob) {
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "o.txt").string()));
  Type(D::IDC_K_MAX, "20001");
  Type(D::IDC_N_MIN, "1000");
  Type(D::IDC_N_MAX, "1019");
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);  // no end p: runs until stopped
  ASSERT_EQ(dlg->Running, 1);
  ASSERT_TRUE(WaitFor([this] { return LogHas("  Save Chkonly=0, SaveMins=1440 "); }));
  OnNextModal([&](QWidget* w) {
    In<QCheckBox>(w, 1020)->setChecked(true);  // LM: flag 10
    In<QCheckBox>(w, O::IDC_CHECKPOINT_ONLY)->setChecked(true);
    In<QLineEdit>(w, O::IDC_SAVE_MINUTES)->setText("30");
    In<QPushButton>(w, O::IDOK_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  ASSERT_EQ(dlg->Running, 1) << "the sieve ended on its own";
  for (int f = 0; f < SaveFormCount; ++f)
    EXPECT_EQ(Job().SaveForms[static_cast<std::size_t>(f)].load(), f == 9 ? 1 : 0) << f;
  EXPECT_EQ(Job().CheckpointOnly.load(), 1);
  EXPECT_EQ(Job().SaveIntervalSec, 1440 * 60);
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);  // Stop
  ASSERT_TRUE(WaitIdle());
}

TEST_F(DialogTest, OptionsRefuseASaveIntervalThatIsNotAnInteger) {
  bool stillOpen = false;
  OnNextModal([&](QWidget* w) {
    In<QLineEdit>(w, O::IDC_SAVE_MINUTES)->setText("ten");
    In<QPushButton>(w, O::IDOK_)->click();
    stillOpen = w->isVisible();
    In<QPushButton>(w, O::IDCANCEL_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(prompts.Texts(), (QStringList{"Enter an integer.", "Option change cancelled"}));
  EXPECT_EQ(dlg->SaveMinutes, 1440);
}

TEST_F(DialogTest, OptionsEconomicStopGoesToTheNextJob) {
  OnNextModal([&](QWidget* w) {
    EXPECT_EQ(In<QLineEdit>(w, O::IDC_STOP_RATE)->text(), "0");
    EXPECT_EQ(In<QLineEdit>(w, O::IDC_STOP_WINDOW)->text(), "600");
    In<QLineEdit>(w, O::IDC_STOP_RATE)->setText(" 2.5 ");
    In<QLineEdit>(w, O::IDC_STOP_WINDOW)->setText("1200");
    In<QPushButton>(w, O::IDOK_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  EXPECT_TRUE(prompts.shown.empty()) << prompts.Texts().join("|").toStdString();
  OnNextModal([&](QWidget* w) {
    EXPECT_EQ(In<QLineEdit>(w, O::IDC_STOP_RATE)->text(), "2.5");
    EXPECT_EQ(In<QLineEdit>(w, O::IDC_STOP_WINDOW)->text(), "1200");
    In<QPushButton>(w, O::IDCANCEL_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  const JobRequest spec = dlg->JobFromFields();
  EXPECT_EQ(spec.StopRate, 2.5);
  EXPECT_EQ(spec.StopWindowSec, 1200);
}

TEST_F(DialogTest, OptionsRefuseAnEconomicStopOutOfRange) {
  struct Case {
    const char* rate;
    const char* window;
    const char* message;
  };
  const Case cases[] = {
      {"-1", "600", "Enter the seconds of one test, from 0 (never stop) to 1000000000."},
      {"1e3", "600", "Enter the seconds of one test, from 0 (never stop) to 1000000000."},
      {"inf", "600", "Enter the seconds of one test, from 0 (never stop) to 1000000000."},
      {"1.5.", "600", "Enter the seconds of one test, from 0 (never stop) to 1000000000."},
      {"2000000000", "600", "Enter the seconds of one test, from 0 (never stop) to 1000000000."},
      {"30", "0", "Enter a whole number of seconds from 1 to 10000000."},
      {"30", "10000001", "Enter a whole number of seconds from 1 to 10000000."},
      {"30", "60.5", "Enter a whole number of seconds from 1 to 10000000."},
  };
  for (const Case& c : cases) {
    prompts.shown.clear();
    bool stillOpen = false;
    OnNextModal([&](QWidget* w) {
      In<QLineEdit>(w, O::IDC_STOP_RATE)->setText(c.rate);
      In<QLineEdit>(w, O::IDC_STOP_WINDOW)->setText(c.window);
      In<QPushButton>(w, O::IDOK_)->click();
      stillOpen = w->isVisible();
      In<QPushButton>(w, O::IDCANCEL_)->click();
    });
    QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
    EXPECT_TRUE(stillOpen) << c.rate << " " << c.window;
    EXPECT_EQ(prompts.Texts(), (QStringList{c.message, "Option change cancelled"})) << c.rate << " " << c.window;
    EXPECT_EQ(dlg->StopRate, 0);
    EXPECT_EQ(dlg->StopWindowSec, 600);
  }
}

TEST_F(DialogTest, ExecuteTestRunsTheChosenTestAsAJob) {
  Type(D::IDC_MERGE_FILE, "not-taken");
  OnNextModal([&](QWidget* w) {
    In<QRadioButton>(w, O::IDC_CONS_SQUARE)->click();
    In<QPushButton>(w, O::IDC_EXECUTE_TEST)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  ASSERT_EQ(dlg->Running, 1);
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Stop");
  EXPECT_FALSE(dlg->Item(D::IDC_K_MIN)->isEnabled());
  EXPECT_EQ(Job().Startup, 32);
  EXPECT_EQ(Job().SaveIntervalSec, 60 * 60);
  EXPECT_EQ(Job().MergeFile, "") << "a test reads no file";
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(LogHas("Unknown sieve startup variable 32 "));
  EXPECT_TRUE(LogHas("All threads terminated. "));
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Start");
  EXPECT_TRUE(dlg->Item(D::IDC_K_MIN)->isEnabled());
  EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(DialogTest, ExecuteTestIsDisabledWhileAJobRuns) {
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "o.txt").string()));
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  ASSERT_EQ(dlg->Running, 1);
  bool executeEnabled = true;
  OnNextModal([&](QWidget* w) {
    executeEnabled = In<QPushButton>(w, O::IDC_EXECUTE_TEST)->isEnabled();
    In<QPushButton>(w, O::IDCANCEL_)->click();
  });
  QTest::mouseClick(Button(D::IDC_OPTIONS), Qt::LeftButton);
  EXPECT_FALSE(executeEnabled);
  ASSERT_TRUE(WaitIdle());
}

}  // namespace
}  // namespace parvex::ui::test
