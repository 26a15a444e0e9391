// The receiving end of the progress channel in the main dialog: the start-up
// handler, the sorting of each line into a progress record ('$'), a parameter
// record ('&'), a rate record ('%'), the end record ('@') or a log line, and
// the log file. Lines
// are drained from the engine's status queue on the dialog's thread, one at a
// time and in posting order. Cost per log line: one open, append and close of
// the log file, so the file is complete at every moment; progress records,
// the frequent ones, are not logged.
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <cstdio>

#include "ground/forms.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/progress_text.hpp"
#include "ui/parvex_dlg.hpp"
#include "ui/status_records.hpp"

namespace parvex::ui {

void CParvexDlg::OnStartupMessage() {
  if (!env_.logFilePath.empty()) {
    LogFilePath = env_.logFilePath;
  } else {
    // Beside the program, with the same name as parvex-cli's default, so both
    // front ends add to one log.
    LogFilePath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("parvex.log")).toStdString();
  }
  mathType_->setCurrentIndex(MathTwin - 1);
  OnNewSieve();
  PostStatusText(StartupBanner);
}

void CParvexDlg::DrainStatus() {
  drainPosted_.store(false);
  // A message box opened while a line is handled runs a nested event loop
  // that may call here again; the outer loop goes on with the queue instead,
  // so lines are still handled one at a time in order.
  if (draining_) return;
  draining_ = true;
  while (auto line = TheStatusQueue().TryPop()) OnStatusText(*line);
  draining_ = false;
}

void CParvexDlg::OnStatusText(const std::string& line) {
  if (!line.empty()) {
    switch (line[0]) {
      case '$':
        OnProgressRecord(line);
        return;
      case '&':
        OnParameterRecord(line);
        return;
      case '%':
        OnRateRecord(line);
        return;
      case '@':
        OnJobEnded();
        return;
      default:
        break;
    }
  }
  AddLogLine(line);
}

void CParvexDlg::OnProgressRecord(const std::string& line) {
  auto fields = ParseProgressRecord(line);
  if (!fields) return;
  kLeft_->setText(QString::fromStdString(fields->Left));
  currentP_->setText(QString::fromStdString(fields->CurrentP));
  std::uint64_t tick = env_.clockMs();
  std::string label = Rate.Update(fields->P, tick, env_.clockMs());
  rate_->setText(QString::fromStdString(label));
}

void CParvexDlg::OnParameterRecord(const std::string& line) {
  UpdateData(true);
  auto fields = ParseParameterRecord(line);
  if (!fields) return;
  KMin = fields->KMin;
  KMax = fields->KMax;
  NMin = fields->NMin;
  NMax = fields->NMax;
  UpdateData(false);
  // Math types outside the list (13 arrives only from a file) leave no entry
  // selected; the next Start then passes 0 and the job refuses it.
  int index = fields->MathType - 1;
  mathType_->setCurrentIndex(index >= 0 && index < mathType_->count() ? index : -1);
}

void CParvexDlg::OnRateRecord(const std::string& line) {
  auto record = ParseRateRecord(line);
  if (!record) return;
  std::string text = RemovalRateText(*record);
  if (std::string eta = TimeToGoText(record->Eta); !eta.empty()) text += (text.empty() ? "" : "   ") + eta;
  removalRate_->setText(QString::fromStdString(text));
}

void CParvexDlg::AddLogLine(const std::string& line) {
  std::string stamped = line + LogTimeStamp();
  log_->addItem(QString::fromStdString(stamped));
  log_->setCurrentRow(log_->count() - 1);
  log_->scrollToBottom();
  if (!line.empty() && line[0] == '-') return;
  if (std::FILE* f = std::fopen(LogFilePath.c_str(), "a")) {
    std::fputs(stamped.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

}  // namespace parvex::ui
