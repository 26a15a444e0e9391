// The main dialog's widgets: defaults, caption and processor check, the
// enabling rules of the three kinds of start and of a running job, Enter,
// the validation of number fields, the file choosers and the About box.
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <cstring>

#include "job/sieve_job.hpp"
#include "platform/cpu.hpp"
#include "platform/thread.hpp"
#include "ui/about_dlg.hpp"
#include "ui_fixture.hpp"

namespace parvex::ui::test {
namespace {

using D = CParvexDlg;

TEST_F(DialogTest, StartsWithTheBuiltInDefaults) {
  const std::pair<int, const char*> texts[] = {
      {D::IDC_INPUT_FILE, ""}, {D::IDC_MERGE_FILE, ""}, {D::IDC_OUTPUT_FILE, ""}, {D::IDC_K_MIN, "3"},
      {D::IDC_K_MAX, "0"},     {D::IDC_N_MIN, "0"},     {D::IDC_N_MAX, "0"},      {D::IDC_MEMORY, "500"},
      {D::IDC_THREADS, "1"},   {D::IDC_START_P, "0"},   {D::IDC_END_P, "0"},      {D::IDC_K_LEFT, "0"},
      {D::IDC_CURRENT_P, "0"}};
  for (auto [id, text] : texts) EXPECT_EQ(Edit(id)->text(), QString::fromLatin1(text)) << id;
  EXPECT_EQ(RateLabel()->text(), "0");
  EXPECT_TRUE(Radio(D::IDC_NEW_SIEVE)->isChecked());
  for (int id : {D::IDC_FAST_ARRAY, D::IDC_USE_START_STOP, D::IDC_AUTO_INCREMENT})
    EXPECT_FALSE(Check(id)->isChecked()) << id;
  EXPECT_EQ(Combo()->count(), 12);
  EXPECT_EQ(Combo()->currentIndex(), 2);
  EXPECT_EQ(Combo()->currentText(), QString::fromUtf8("Twin k.2^n\u00b1"
                                                      "1"));
  EXPECT_EQ(Combo()->itemText(11), "Multi-Math Bitmap");
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Start");
  EXPECT_TRUE(Edit(D::IDC_K_LEFT)->isReadOnly());
  EXPECT_TRUE(Edit(D::IDC_K_LEFT)->alignment() & Qt::AlignRight);
  EXPECT_EQ(dlg->SaveMinutes, 1440);
  EXPECT_EQ(dlg->Running, 0);
  EXPECT_EQ(GetProcessPriorityClass(), PriorityClass::BelowNormal);
  EXPECT_EQ(dlg->windowTitle(), "Parvex  CPU=GenuineIntel  Fam. 6  Mod. A  Step. 5");
  EXPECT_TRUE(prompts.shown.empty());
}

TEST(CpuCaption, UsesTheFourBitBaseFieldsInUpperCaseHex) {
  const std::uint64_t extendedFamilyAndModel = (0xFFull << 20) | (0xFull << 16);
  EXPECT_EQ(CpuCaption("AuthenticAMD ", extendedFamilyAndModel | 0xFC2),
            "Parvex  CPU=AuthenticAMD  Fam. F  Mod. C  Step. 2");
  EXPECT_EQ(CpuCaption("GenuineIntel ", 0x000), "Parvex  CPU=GenuineIntel  Fam. 0  Mod. 0  Step. 0");
}

TEST_F(DialogTest, RealProcessorGivesACaptionAndPassesTheChecks) {
  DialogEnvironment env;
  env.readCpu = ReadCpuInfo;
  Make(env);
  EXPECT_TRUE(dlg->windowTitle().startsWith("Parvex  CPU=")) << dlg->windowTitle().toStdString();
  EXPECT_TRUE(dlg->windowTitle().contains("  Fam. "));
  EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(DialogTest, MissingProcessorFeatureIsReportedAndTheDialogCloses) {
  struct Case {
    std::uint64_t edx;
    const char* message;
  } cases[] = {
      {1u, "SSE2 support is missing.  Cannot continue."},  // no SSE2, no CMOV: only SSE2 is named
      {(1u << 26) | 1u, "CMOV support is missing.  Cannot continue."},
      {(1u << 26) | (1u << 15), "On chip FPU support is missing.  Cannot continue."},
  };
  for (const Case& c : cases) {
    prompts.shown.clear();
    std::filesystem::remove(dir / "parvex.log");
    DialogEnvironment env;
    env.readCpu = [edx = c.edx](char* vendor) {
      std::memcpy(vendor, "GenuineIntel ", 14);
      return (edx << 32) | 0x6A5;
    };
    Make(env, false);
    QTest::qWait(50);
    ASSERT_EQ(prompts.shown.size(), 1u) << c.message;
    EXPECT_EQ(prompts.shown[0].text, c.message);
    EXPECT_EQ(prompts.shown[0].caption, AppTitle());
    EXPECT_TRUE(WaitFor([this] { return !dlg->isVisible(); }));
    EXPECT_TRUE(dlg->LogLines().isEmpty());
    EXPECT_TRUE(LogFileLines().empty());
  }
}

// Enabled state of the twelve controls the kind of start decides.
TEST_F(DialogTest, KindOfStartDecidesWhichControlsAreEnabled) {
  struct Row {
    int id;
    bool forNew, forResume, forCombine;
  } rows[] = {
      {D::IDC_CHOOSE_INPUT, false, true, true},    {D::IDC_INPUT_FILE, false, true, true},
      {D::IDC_MERGE_FILE, false, false, true},     {D::IDC_CHOOSE_MERGE, false, false, true},
      {D::IDC_START_P, false, true, false},        {D::IDC_K_MAX, true, false, false},
      {D::IDC_K_MIN, true, false, false},          {D::IDC_N_MIN, true, false, false},
      {D::IDC_N_MAX, true, false, false},          {D::IDC_MATH_TYPE, true, false, false},
      {D::IDC_AUTO_INCREMENT, true, false, false}, {D::IDC_FAST_ARRAY, false, true, true},
  };
  // Resume first, so that every column starts from a different state.
  const std::pair<int, int> order[] = {{D::IDC_RESUME_SIEVE, 1}, {D::IDC_COMBINE, 2}, {D::IDC_NEW_SIEVE, 0}};
  for (auto [radio, column] : order) {
    QTest::mouseClick(Radio(radio), Qt::LeftButton);
    for (const Row& r : rows) {
      bool want = column == 0 ? r.forNew : column == 1 ? r.forResume : r.forCombine;
      EXPECT_EQ(dlg->Item(r.id)->isEnabled(), want) << "control " << r.id << " kind " << column;
    }
    EXPECT_EQ(Check(D::IDC_FAST_ARRAY)->isChecked(), column != 0);
    EXPECT_EQ(dlg->Startup, column);
    // Never touched by the kind of start.
    for (int id : {D::IDC_OUTPUT_FILE, D::IDC_CHOOSE_OUTPUT, D::IDC_END_P, D::IDC_USE_START_STOP, D::IDC_MEMORY,
                   D::IDC_THREADS, D::IDC_OPTIONS, D::IDC_START_STOP})
      EXPECT_TRUE(dlg->Item(id)->isEnabled()) << id;
  }
}

TEST_F(DialogTest, DisabledAutoIncrementKeepsItsValueAndStillNamesTheOutput) {
  Check(D::IDC_AUTO_INCREMENT)->setChecked(true);
  Type(D::IDC_N_MIN, "500");
  QTest::mouseClick(Radio(D::IDC_RESUME_SIEVE), Qt::LeftButton);
  EXPECT_FALSE(Check(D::IDC_AUTO_INCREMENT)->isEnabled());
  EXPECT_TRUE(Check(D::IDC_AUTO_INCREMENT)->isChecked());
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "res").string()));
  Type(D::IDC_INPUT_FILE, QString::fromStdString((dir / "missing.txt").string()));
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  EXPECT_EQ(Job().OutputFile, (dir / "res.500.txt").string());
  ASSERT_TRUE(WaitIdle());
}

TEST_F(DialogTest, RunningJobLocksTheControlsAndItsEndRestoresThePreset) {
  QTest::mouseClick(Radio(D::IDC_RESUME_SIEVE), Qt::LeftButton);
  Check(D::IDC_FAST_ARRAY)->setChecked(false);  // the user clears the preset
  Type(D::IDC_INPUT_FILE, QString::fromStdString((dir / "missing.txt").string()));
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "out.txt").string()));
  QTest::mouseClick(Button(D::IDC_START_STOP), Qt::LeftButton);
  // Locked until the job's end record has been handled (no events run yet).
  ASSERT_EQ(dlg->Running, 1);
  EXPECT_EQ(Job().FastArray, 0);
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Stop");
  for (int id :
       {D::IDC_NEW_SIEVE,      D::IDC_RESUME_SIEVE, D::IDC_COMBINE,      D::IDC_CHOOSE_INPUT,   D::IDC_INPUT_FILE,
        D::IDC_MERGE_FILE,     D::IDC_OUTPUT_FILE,  D::IDC_CHOOSE_MERGE, D::IDC_K_MAX,          D::IDC_K_MIN,
        D::IDC_N_MIN,          D::IDC_N_MAX,        D::IDC_MEMORY,       D::IDC_THREADS,        D::IDC_MATH_TYPE,
        D::IDC_USE_START_STOP, D::IDC_START_P,      D::IDC_END_P,        D::IDC_AUTO_INCREMENT, D::IDC_FAST_ARRAY})
    EXPECT_FALSE(dlg->Item(id)->isEnabled()) << id;
  for (int id : {D::IDC_OPTIONS, D::IDC_START_STOP, D::IDC_CHOOSE_OUTPUT})
    EXPECT_TRUE(dlg->Item(id)->isEnabled()) << id;
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Button(D::IDC_START_STOP)->text(), "Start");
  EXPECT_TRUE(Check(D::IDC_FAST_ARRAY)->isChecked());
  for (int id : {D::IDC_RESUME_SIEVE, D::IDC_INPUT_FILE, D::IDC_START_P, D::IDC_OUTPUT_FILE, D::IDC_MEMORY})
    EXPECT_TRUE(dlg->Item(id)->isEnabled()) << id;
  EXPECT_FALSE(dlg->Item(D::IDC_K_MIN)->isEnabled());
  EXPECT_TRUE(LogHas("All threads terminated."));
}

TEST_F(DialogTest, EnterDoesNotCloseTheDialogOrStartAJob) {
  Type(D::IDC_OUTPUT_FILE, QString::fromStdString((dir / "out.txt").string()));
  for (int id : {D::IDC_K_MIN, D::IDC_OUTPUT_FILE, D::IDC_MEMORY}) {
    Edit(id)->setFocus();
    QTest::keyClick(Edit(id), Qt::Key_Return);
    QTest::keyClick(Edit(id), Qt::Key_Enter);
  }
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  QTest::qWait(20);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->Running, 0);
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
}

TEST_F(DialogTest, FieldThatIsNotANumberStopsTheExchangeThere) {
  struct Case {
    int id;
    const char* text;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {D::IDC_K_MIN, "abc", "Enter a positive integer."},
      {D::IDC_K_MAX, "-1", "Enter a positive integer."},
      {D::IDC_N_MIN, "18446744073709551616", "Enter a positive integer."},
      {D::IDC_N_MIN, "12abc", "Enter a positive integer."},
      {D::IDC_START_P, "", "Enter a positive integer."},
      {D::IDC_END_P, "1e9", "Enter a positive integer."},
      {D::IDC_MEMORY, "12.5", "Enter an integer."},
      {D::IDC_THREADS, "2147483648", "Enter an integer."},
      {D::IDC_K_MAX, " 18446744073709551615 ", nullptr},
      {D::IDC_THREADS, "-2147483648", nullptr},
  };
  for (const Case& c : cases) {
    prompts.shown.clear();
    dlg->UpdateData(false);  // every field back to the members
    Type(c.id, QString::fromLatin1(c.text));
    Type(D::IDC_MERGE_FILE, "typed-after");  // merge file comes last in the exchange
    bool ok = dlg->UpdateData(true);
    if (c.message == nullptr) {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_TRUE(prompts.shown.empty()) << c.text;
      EXPECT_EQ(dlg->MergeFile, "typed-after");
      dlg->MergeFile.clear();
      continue;
    }
    EXPECT_FALSE(ok) << c.text;
    ASSERT_EQ(prompts.shown.size(), 1u) << c.text;
    EXPECT_EQ(prompts.shown[0].text, c.message) << c.text;
    EXPECT_EQ(prompts.shown[0].caption, AppTitle());
    // A disabled field (Start P under a new sieve) cannot take the focus.
    if (Edit(c.id)->isEnabled()) {
      EXPECT_TRUE(Edit(c.id)->hasFocus()) << c.text;
    }
    EXPECT_EQ(dlg->MergeFile, "") << "fields after the refused one keep their values";
  }
  EXPECT_EQ(dlg->KMax, 18446744073709551615ull);
  EXPECT_EQ(dlg->Threads, INT32_MIN);
}

TEST_F(DialogTest, RadioHandlerShowsOldValuesAfterARefusedField) {
  Type(D::IDC_K_MIN, "x");
  Type(D::IDC_N_MAX, "77");
  QTest::mouseClick(Radio(D::IDC_NEW_SIEVE), Qt::LeftButton);
  EXPECT_EQ(prompts.Texts(), QStringList{"Enter a positive integer."});
  EXPECT_EQ(Edit(D::IDC_K_MIN)->text(), "3");
  EXPECT_EQ(Edit(D::IDC_N_MAX)->text(), "0");
}

TEST_F(DialogTest, FileChoosersFillTheirFieldsOrSayTheyWereCancelled) {
  QTest::mouseClick(Radio(D::IDC_COMBINE), Qt::LeftButton);
  const QString in = QString::fromStdString((dir / "in.txt").string());
  const QString merge = QString::fromStdString((dir / "merge.txt").string());
  const QString out = QString::fromStdString((dir / "out.txt").string());
  prompts.files = {in, merge, out};
  QTest::mouseClick(Button(D::IDC_CHOOSE_INPUT), Qt::LeftButton);
  QTest::mouseClick(Button(D::IDC_CHOOSE_MERGE), Qt::LeftButton);
  QTest::mouseClick(Button(D::IDC_CHOOSE_OUTPUT), Qt::LeftButton);
  EXPECT_EQ(Edit(D::IDC_INPUT_FILE)->text(), in);
  EXPECT_EQ(Edit(D::IDC_MERGE_FILE)->text(), merge);
  EXPECT_EQ(Edit(D::IDC_OUTPUT_FILE)->text(), out);
  EXPECT_EQ(dlg->MergeFile, merge.toStdString());
  EXPECT_EQ(prompts.chooserKinds, (std::vector<FileChoice>{FileChoice::Open, FileChoice::Open, FileChoice::Save}));
  EXPECT_TRUE(prompts.shown.empty());

  QTest::mouseClick(Button(D::IDC_CHOOSE_OUTPUT), Qt::LeftButton);  // nothing queued: cancelled
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].text, "File selection has been cancelled.");
  EXPECT_EQ(prompts.shown[0].caption, "Exit");
  EXPECT_EQ(prompts.shown[0].icon, MsgIcon::Information);
  EXPECT_EQ(Edit(D::IDC_OUTPUT_FILE)->text(), out);
}

TEST_F(DialogTest, HelpMenuOpensTheAboutBox) {
  QAction* about = dlg->findChild<QAction*>("aboutAction");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About Parvex...");
  QString title, text;
  OnNextModal([&](QWidget* w) {
    title = w->windowTitle();
    if (auto* label = w->findChild<QLabel*>("aboutText")) text = label->text();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  about->trigger();
  EXPECT_EQ(title, "About Parvex");
  EXPECT_EQ(text, "Parvex, Version 1.0");
  EXPECT_TRUE(dlg->isVisible());
}

}  // namespace
}  // namespace parvex::ui::test
