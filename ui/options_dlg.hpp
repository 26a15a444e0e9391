// COptionsDlg: the Options dialog ("Parvex Options"). It edits the process
// priority class, the checkpoint interval ("Save Every ... Minutes"), the
// nineteen per-form files of a Multi-Math job, checkpoint-only saving, the
// format of the candidate files (header, ABC, ABCD), the economic stop
// (seconds per removal and the window they are measured over), and
// starts the generator tests ("Execute Test"). It only holds the values; the
// main dialog's Options handler applies them when the dialog closes with OK.
#pragma once
#include <QDialog>
#include <array>
#include <cstdint>
#include <map>

#include "ground/forms.hpp"
#include "platform/thread.hpp"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace parvex::ui {

class Prompts;

class COptionsDlg : public QDialog {
  Q_OBJECT
 public:
  // Control ids of the dialog, also the widgets' object names ("id1006").
  enum Id : int {
    IDC_FREE_RUN = 1003,
    IDC_TEST_GEN = 1004,
    IDC_CONS_SQUARE = 1005,
    IDC_EXECUTE_TEST = 1006,
    IDC_NORMAL = 1007,
    IDC_BELOW_NORMAL = 1008,
    IDC_IDLE = 1009,
    IDC_SAVE_MINUTES = 1010,
    IDC_CHECKPOINT_ONLY = 1015,
    IDC_FILE_FORMAT = 1037,
    IDC_STOP_RATE = 1038,
    IDC_STOP_WINDOW = 1039,
    IDOK_ = 1,
    IDCANCEL_ = 2,
  };
  // Check box ids of the nineteen form flags, in SaveForms order.
  static constexpr std::array<int, SaveFormCount> FormBoxIds{1014, 1021, 1022, 1023, 1024, 1019, 1025, 1027, 1026, 1020,
                                                             1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036};

  // jobRunning disables "Execute Test": the job record holds one job, and a
  // test must not be started on it while another job still uses it.
  COptionsDlg(Prompts& prompts, bool jobRunning, QWidget* parent = nullptr);

  // Members; the caller sets them before exec() and reads them after OK.
  std::int32_t TestRequested = 0;
  std::int32_t PriorityChoice = -1;  // 0 Normal, 1 Below Normal, 2 Idle, -1 none
  std::int32_t TestChoice = 0;       // + 30 = startup kind of the test
  std::int32_t SaveMinutes = 1440;
  std::array<std::int32_t, SaveFormCount> SaveForms{};
  std::int32_t CheckpointOnly = 0;
  std::int32_t FormatChoice = 0;  // OutputFormat: 0 header, 1 ABC, 2 ABCD
  double StopRate = 0;            // seconds per removal that end the sieve; 0: never
  std::int32_t StopWindowSec = 600;

  // Shows the members, then reads the process's priority class and shows
  // them again; runs at the start of exec().
  void OnInitDialog();
  int exec() override;
  // Reads (save = true) or shows the fields; false when a field is refused.
  bool UpdateData(bool save);
  QWidget* Item(int id) const;

 public slots:
  void accept() override;
  void OnExecuteTest();

 private:
  // Shows text, puts the focus on field and selects it; returns false.
  bool Refuse(QLineEdit* field, const QString& text);

  Prompts& prompts_;
  std::map<int, QWidget*> items_;
  QButtonGroup* priorityGroup_ = nullptr;
  QButtonGroup* testGroup_ = nullptr;
  QLineEdit* minutes_ = nullptr;
  std::array<QCheckBox*, SaveFormCount> formBoxes_{};
  QCheckBox* checkpointOnly_ = nullptr;
  QComboBox* format_ = nullptr;
  QLineEdit* stopRate_ = nullptr;
  QLineEdit* stopWindow_ = nullptr;
};

// Priority choice of a process class (0, 1, 2) and back.
std::int32_t PriorityChoiceOf(PriorityClass cls);

}  // namespace parvex::ui
