// CParvexDlg: the program's main window. The user picks the kind of start,
// the files, the k and n ranges, the math type, the optional p limits, the
// memory allowance and the thread count, and presses "Start"; the dialog then
// hands one job at a time to the calculation thread as a JobRequest,
// shows every line of the job in its log list (and the log file), and its
// progress in the statistics boxes. The handlers live in three files:
// parvex_dlg.cpp (widgets, data exchange, enabling, file choosers),
// dlg_status.cpp (start-up, log and status records) and dlg_job.cpp (start,
// stop, automatic series, Options, closing).
#pragma once
#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "job/calc_thread.hpp"
#include "job/progress_text.hpp"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace parvex::ui {

class Prompts;

// What the dialog takes from its surroundings. The program uses the defaults;
// the widget tests replace them.
struct DialogEnvironment {
  Prompts* prompts = nullptr;                   // null: real message boxes and file choosers
  std::string logFilePath;                      // empty: parvex.log beside the program
  std::function<std::uint64_t(char*)> readCpu;  // null: ReadCpuInfo
  std::function<std::uint64_t()> clockMs;       // null: MonotonicMs
};

// "Parvex  CPU=<vendor> Fam. %X  Mod. %X  Step. %X" (vendor ends in a blank).
QString CpuCaption(const char* vendor, std::uint64_t cpuSignature);

// The first line of every run of the program.
inline constexpr const char* StartupBanner = "Parvex Startup - Version 2.2.5 B1 - ";

class CParvexDlg : public QDialog {
  Q_OBJECT
 public:
  // Control ids; each widget's object name is "id" + its id ("id1014").
  enum Id : int {
    IDC_MATH_TYPE = 1000,
    IDC_OPTIONS = 1001,
    IDC_CHOOSE_INPUT = 1002,
    IDC_INPUT_FILE = 1003,
    IDC_CHOOSE_OUTPUT = 1004,
    IDC_OUTPUT_FILE = 1005,
    IDC_MERGE_FILE = 1006,
    IDC_K_MAX = 1007,
    IDC_K_MIN = 1008,
    IDC_N_MIN = 1009,
    IDC_NEW_SIEVE = 1010,
    IDC_RESUME_SIEVE = 1011,
    IDC_N_MAX = 1012,
    IDC_RATE = 1013,
    IDC_START_STOP = 1014,
    IDC_USE_START_STOP = 1015,
    IDC_LOG = 1016,
    IDC_END_P = 1017,
    IDC_CHOOSE_MERGE = 1018,
    IDC_MEMORY = 1019,
    IDC_THREADS = 1020,
    IDC_COMBINE = 1021,
    IDC_AUTO_INCREMENT = 1022,
    IDC_K_LEFT = 1023,
    IDC_CURRENT_P = 1024,
    IDC_FAST_ARRAY = 1025,
    IDC_REMOVAL_RATE = 1026,
    IDC_START_P = 1029,
  };

  explicit CParvexDlg(DialogEnvironment env = {}, QWidget* parent = nullptr);
  ~CParvexDlg() override;

  // Shows the defaults, sets icon and caption, checks the processor; on a
  // suitable one lowers the process priority and posts the start-up handler,
  // else shows the missing feature and posts the close. Returns true.
  bool OnInitDialog();

  // Reads all fields into the members (save = true; stops at the first field
  // that is not a number, shows the framework's message and focuses it) or
  // shows the members in the fields.
  bool UpdateData(bool save);
  void LockForRun();
  void UnlockAfterRun();
  // The job the members describe, with the save options.
  JobRequest JobFromFields() const;
  // Hands spec to a new CCalcThread and starts it; false (and no job) when
  // its thread cannot be created.
  bool StartJob(const JobRequest& spec);

  QWidget* Item(int id) const;
  QStringList LogLines() const;

  // Job parameters; named as the JobRequest fields they become.
  std::string InputFile, OutputFile, MergeFile;
  std::int32_t Startup = 0;
  std::uint64_t KMin = 3, KMax = 0, NMin = 0, NMax = 0;
  std::int32_t MathType = 3;
  std::int32_t FastArray = 0;
  std::int32_t MemoryMB = 500;
  std::int32_t Threads = 1;
  std::int32_t UseStartStop = 0;
  std::uint64_t StartP = 0, EndP = 0;
  std::int32_t AutoIncrement = 0;
  // Dialog state.
  std::int32_t SaveMinutes = 1440;
  // The Options dialog's save choices; they outlive jobs, and a running job
  // gets every change through CalcThread.
  SaveOptions Save;
  // The format of the candidate files the next job writes (Options dialog).
  OutputFormat Format = OutputFormat::Header;
  // The economic stop of the Options dialog, for the next job.
  double StopRate = 0;
  std::int32_t StopWindowSec = 600;
  std::int32_t Running = 0;
  std::unique_ptr<CCalcThread> CalcThread;
  std::int32_t UserStopped = 0;
  std::string AutoIncrementBase;
  std::string LogFilePath;
  RateTracker Rate;  // RateP and RateTick of the speed display

 public slots:
  void OnNewSieve();
  void OnResumeSieve();
  void OnCombineSieves();
  void OnChooseInput();
  void OnChooseOutput();
  void OnChooseMerge();
  void OnStartStop();
  void OnOptions();
  void OnAbout();
  void OnStartupMessage();
  // One line of the progress channel: a '$', '&', '%' or '@' record or a log
  // line.
  void OnStatusText(const std::string& line);
  // Hands every waiting line of the status queue to OnStatusText.
  void DrainStatus();

  // Enter does nothing; Escape and the close box end the program, after
  // stopping a running job and waiting for its end record.
  void accept() override;
  void reject() override;

 private:
  void BuildWidgets();
  void SetEnabled(std::initializer_list<int> ids, bool on);
  void ApplyStartupEnabling(bool choose, bool merge, bool startP, bool ranges, bool fastArray);
  void OnProgressRecord(const std::string& line);
  void OnParameterRecord(const std::string& line);
  void OnRateRecord(const std::string& line);
  void OnJobEnded();
  void AddLogLine(const std::string& line);
  QString ChooseInto(std::string& member, bool open);
  void ShowMessage(const QString& text, const QString& caption);
  void BeginStop();

  DialogEnvironment env_;
  Prompts* prompts_;
  std::map<int, QWidget*> items_;
  QButtonGroup* startupGroup_ = nullptr;
  QComboBox* mathType_ = nullptr;
  QListWidget* log_ = nullptr;
  QLabel* rate_ = nullptr;
  QLabel* removalRate_ = nullptr;
  QLineEdit* kLeft_ = nullptr;
  QLineEdit* currentP_ = nullptr;
  QPushButton* startStop_ = nullptr;
  std::atomic<bool> drainPosted_{false};
  bool draining_ = false;
  bool closeAfterJob_ = false;
};

}  // namespace parvex::ui
