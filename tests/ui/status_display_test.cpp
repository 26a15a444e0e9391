// The receiving end of the progress channel: progress records in the
// statistics boxes and the magnitude-and-speed label, parameter records in
// the k, n and math type fields, and log lines in the list and the log file.
#include <QTest>
#include <regex>

#include "ground/status.hpp"
#include "ui_fixture.hpp"

namespace parvex::ui::test {
namespace {

using D = CParvexDlg;

struct Record {
  const char* line;
  std::uint64_t tick;
};

struct ProgressCase {
  const char* name;
  std::vector<Record> records;
  const char* left;
  const char* p;
  const char* label;
};

TEST_F(DialogTest, ProgressRecordsFillTheStatisticsAndTheSpeedLabel) {
  const ProgressCase cases[] = {
      {"startup record", {{"$ Startup Startup", 1000}}, "Startup", "Startup", ""},
      {"below a million", {{"$ 12345 999999", 1000}}, "12345", "999999", ""},
      {"speed below a million p",
       {{"$ 1 500000", 1000}, {"$ 12345 999999", 2000}},
       "12345",
       "999999",
       "  at  500.0e3/sec"},
      {"worked example",
       {{"$ 9 2300000000", 1000}, {"$ 8 2345678901", 4000}},
       "8",
       "2345678901",
       "2.3e9  at  15.2e6/sec"},
      {"e6", {{"$ 1 500000000", 1000}}, "1", "500000000", "500.0e6"},
      {"e12", {{"$ 1 500000000000000", 1000}}, "1", "500000000000000", "500.0e12"},
      {"exactly 10^15", {{"$ 7 1000000000000000", 1000}}, "7", "1000000000000000", "1.0e15"},
      {"e9 per second",
       {{"$ 1 1000000000", 1000}, {"$ 1 51000000000", 2000}},
       "1",
       "51000000000",
       "51.0e9  at  50.0e9/sec"},
      {"speed of 10^12 or more",
       {{"$ 1 2000000000000000", 1000}, {"$ 1 4000000000000000", 2000}},
       "1",
       "4000000000000000",
       "4.0e15  at  "},
      {"same millisecond", {{"$ 1 2300000000", 1000}, {"$ 1 2400000000", 1000}}, "1", "2400000000", "2.4e9"},
      {"slow", {{"$ 1 2300000000", 1000}, {"$ 1 2300000500", 2000}}, "1", "2300000500", "2.3e9"},
      // Dropped records change nothing.
      {"one field", {{"$ 12345", 1000}}, "0", "0", "0"},
      {"leading blank", {{"$  5 6", 1000}}, "0", "0", "0"},
      {"marker alone", {{"$", 1000}}, "0", "0", "0"},
      {"marker and blank", {{"$ ", 1000}}, "0", "0", "0"},
  };
  for (const ProgressCase& c : cases) {
    Make();
    for (const Record& r : c.records) {
      clock = r.tick;
      dlg->OnStatusText(r.line);
    }
    EXPECT_EQ(Edit(D::IDC_K_LEFT)->text(), c.left) << c.name;
    EXPECT_EQ(Edit(D::IDC_CURRENT_P)->text(), c.p) << c.name;
    EXPECT_EQ(RateLabel()->text(), c.label) << c.name;
    EXPECT_EQ(dlg->LogLines().size(), 1) << c.name << ": progress records are not logged";
  }
}

TEST_F(DialogTest, FirstProgressRecordMarksTheJobAsHavingSieved) {
  clock = 777;
  EXPECT_EQ(dlg->Rate.RateTick(), 0u);
  dlg->OnStatusText("$ 12345");  // dropped
  EXPECT_EQ(dlg->Rate.RateTick(), 0u);
  dlg->OnStatusText("$ Startup Startup");
  EXPECT_EQ(dlg->Rate.RateTick(), 777u);
}

TEST_F(DialogTest, ParameterRecordShowsTheRangesOfTheResumedFile) {
  Combo()->setCurrentIndex(0);
  dlg->OnStatusText("& 1001 2001 100 200 3");
  EXPECT_EQ(Edit(D::IDC_K_MIN)->text(), "1001");
  EXPECT_EQ(Edit(D::IDC_K_MAX)->text(), "2001");
  EXPECT_EQ(Edit(D::IDC_N_MIN)->text(), "100");
  EXPECT_EQ(Edit(D::IDC_N_MAX)->text(), "200");
  EXPECT_EQ(Combo()->currentIndex(), 2);
  EXPECT_EQ(dlg->MathType, 3) << "the member is only taken from the combo box at Start";

  // Too few items: the fields are read but nothing shown changes.
  Type(D::IDC_MEMORY, "640");
  Combo()->setCurrentIndex(5);
  dlg->OnStatusText("& 1 2");
  EXPECT_EQ(Edit(D::IDC_K_MIN)->text(), "1001");
  EXPECT_EQ(dlg->MemoryMB, 640);
  EXPECT_EQ(Combo()->currentIndex(), 5);

  // A math type with no entry (13 comes only from a file) selects nothing.
  dlg->OnStatusText("& 3 99 7 8 13");
  EXPECT_EQ(Combo()->currentIndex(), -1);
  EXPECT_EQ(dlg->LogLines().size(), 1) << "parameter records are not logged";
}

TEST_F(DialogTest, RateRecordsShowTheRemovalRateAndTheTimeToGo) {
  auto removal = [this] { return static_cast<QLabel*>(dlg->Item(D::IDC_REMOVAL_RATE))->text(); };
  EXPECT_EQ(removal(), "");
  dlg->OnStatusText("% 6000 600.4 600 3725");
  EXPECT_EQ(removal(), "0.1 s/removal   ETA 1h02m05s");
  dlg->OnStatusText("% 45 30.0 600 -1");
  EXPECT_EQ(removal(), "0.667 s/removal (first 30 s)") << "no end p: no time to go";
  dlg->OnStatusText("% 12 3.0");  // dropped
  EXPECT_EQ(removal(), "0.667 s/removal (first 30 s)");
  dlg->OnStatusText("% 0 600.0 600 -1");
  EXPECT_EQ(removal(), "no removal in the last 600 s");
  EXPECT_EQ(RateLabel()->text(), "0") << "the speed label is the progress records'";
  EXPECT_EQ(dlg->LogLines().size(), 1) << "rate records are not logged";
}

TEST_F(DialogTest, LogLinesAreTimeStampedAndDashLinesStayOutOfTheFile) {
  const std::regex stamp(R"( \d\d/\d\d \d\d:\d\d:\d\d$)");
  const std::regex banner(R"(^Parvex Startup - Version 2\.2\.5 B1 -  \d\d/\d\d \d\d:\d\d:\d\d$)");
  PostStatusText("Initializing...");
  PostStatusText("-worker 0 batch 17");
  PostStatusText("$ 5 1000");
  PostStatusText("& 1 2 3 4 5");
  PostStatusText("");
  PostStatusText("Done.");
  ASSERT_TRUE(WaitFor([this] { return dlg->LogLines().size() == 5; }));
  QStringList list = dlg->LogLines();
  EXPECT_TRUE(std::regex_match(list[0].toStdString(), banner)) << list[0].toStdString();
  EXPECT_TRUE(list[1].startsWith("Initializing... "));
  EXPECT_TRUE(list[2].startsWith("-worker 0 batch 17 "));
  EXPECT_TRUE(std::regex_match(list[3].toStdString(), std::regex(R"(^ \d\d/\d\d \d\d:\d\d:\d\d$)")));
  EXPECT_TRUE(list[4].startsWith("Done. "));
  for (const QString& l : list) EXPECT_TRUE(std::regex_search(l.toStdString(), stamp)) << l.toStdString();

  std::vector<std::string> file = LogFileLines();
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file[0], list[0].toStdString());
  EXPECT_EQ(file[1], list[1].toStdString());
  EXPECT_EQ(file[2], list[3].toStdString());
  EXPECT_EQ(file[3], list[4].toStdString());
}

TEST_F(DialogTest, LogFileAccumulatesAcrossRunsOfTheProgram) {
  Make();  // a second run of the program, same log file
  std::vector<std::string> file = LogFileLines();
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].rfind("Parvex Startup - Version 2.2.5 B1 -  ", 0), 0u);
  EXPECT_EQ(file[1].rfind("Parvex Startup - Version 2.2.5 B1 -  ", 0), 0u);
}

TEST_F(DialogTest, UnwritableLogFileLeavesTheLinesInTheList) {
  DialogEnvironment env;
  env.logFilePath = (dir / "no-such-folder" / "parvex.log").string();
  Make(env);
  dlg->OnStatusText("still shown");
  EXPECT_EQ(dlg->LogLines().size(), 2);
  EXPECT_TRUE(prompts.shown.empty());
}

}  // namespace
}  // namespace parvex::ui::test
