// Shared fixture of the widget tests: a main dialog on the offscreen
// platform with a recording prompt seam, a log file in a fresh temporary
// folder, a processor with every required feature, and a clock the test sets.
#pragma once
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/parvex_dlg.hpp"
#include "ui/prompts.hpp"

namespace parvex::ui::test {

struct ShownMessage {
  QString text, caption;
  MsgButtons buttons;
  MsgIcon icon;
};

// Records every message and answers Yes/No questions and file choosers from
// queues (no answer queued: No, and a cancelled chooser).
class RecordingPrompts final : public Prompts {
 public:
  MsgAnswer Message(QWidget*, const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon) override;
  QString ChooseFile(QWidget*, FileChoice kind) override;
  QStringList Texts() const;

  std::vector<ShownMessage> shown;
  std::deque<MsgAnswer> answers;
  std::deque<QString> files;
  std::vector<FileChoice> chooserKinds;
};

// GenuineIntel, family 6, model A, stepping 5, with SSE2, CMOV and an FPU.
std::uint64_t GoodCpu(char* vendor);

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Replaces the fixture's dialog with one built from env (prompts, log file
  // and clock are filled in when left empty) and initialises it.
  void Make(DialogEnvironment env = {}, bool waitForBanner = true);

  QLineEdit* Edit(int id) const { return static_cast<QLineEdit*>(dlg->Item(id)); }
  QCheckBox* Check(int id) const { return static_cast<QCheckBox*>(dlg->Item(id)); }
  QRadioButton* Radio(int id) const { return static_cast<QRadioButton*>(dlg->Item(id)); }
  QPushButton* Button(int id) const { return static_cast<QPushButton*>(dlg->Item(id)); }
  QComboBox* Combo() const { return static_cast<QComboBox*>(dlg->Item(CParvexDlg::IDC_MATH_TYPE)); }
  QLabel* RateLabel() const { return static_cast<QLabel*>(dlg->Item(CParvexDlg::IDC_RATE)); }
  // Replaces the text of a field.
  void Type(int id, const QString& text);
  // Processes events until pred holds; false after timeoutMs.
  static bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000);
  bool WaitIdle() {
    return WaitFor([this] { return dlg->Running == 0; });
  }
  // Lines of the log file (empty when it does not exist).
  std::vector<std::string> LogFileLines() const;
  bool LogHas(const QString& prefix) const;
  // Runs fn on the next modal dialog once it is open (from inside its exec).
  static void OnNextModal(std::function<void(QWidget*)> fn);

  std::filesystem::path dir;
  RecordingPrompts prompts;
  std::uint64_t clock = 1000;
  std::unique_ptr<CParvexDlg> dlg;
};

}  // namespace parvex::ui::test
