// Starting and stopping jobs from the main dialog, the automatic n series,
// the Options handler and the end of the program. One job runs at a time: the
// dialog builds a CCalcThread (whose constructor fills the job record), locks
// its controls and turns "Start" into "Stop"; the job's end record '@' either
// starts the next job of a series or returns the dialog to idle. Closing the
// window while a job runs stops the job and closes once its end record has
// arrived, so no checkpoint or output file is left half written.
#include <QComboBox>
#include <QPushButton>
#include <cstdio>
#include <filesystem>

#include "ground/status.hpp"
#include "job/sieve_job.hpp"
#include "platform/thread.hpp"
#include "store/job_files.hpp"
#include "ui/options_dlg.hpp"
#include "ui/parvex_dlg.hpp"
#include "ui/prompts.hpp"
#include "ui/status_records.hpp"

namespace parvex::ui {

namespace {
constexpr const char* ThreadFailed = "Sieve thread failed to create.";
constexpr std::int32_t TestSaveMinutes = 60;
}  // namespace

bool CParvexDlg::StartJob(std::int32_t startup, std::int32_t saveMinutes, bool storeMergeFile) {
  auto calc = std::make_unique<CCalcThread>(InputFile, OutputFile, startup, KMin, KMax, NMin, NMax, MathType,
                                            UseStartStop, StartP, EndP, MemoryMB, Threads, this, saveMinutes);
  if (!calc->CreateThread()) return false;
  Running = 1;
  if (storeMergeFile) Job().MergeFile = MergeFile;
  CalcThread = std::move(calc);
  CalcThread->ResumeThread();
  return true;
}

void CParvexDlg::BeginStop() {
  if (CalcThread) CalcThread->Stop.store(1);
  PostStatusText("Stop command received, shutting down.");
  UserStopped = 1;
}

void CParvexDlg::OnStartStop() {
  if (Running) {
    BeginStop();
    return;
  }
  // A refused field has been reported and holds the focus; starting anyway
  // would run the job on values other than the ones the dialog shows.
  if (!UpdateData(true)) return;
  Job().FastArray = FastArray;
  UserStopped = 0;
  MathType = mathType_->currentIndex() + 1;  // 0 when nothing is selected
  if (OutputFile.empty()) {
    ShowMessage(QStringLiteral("An output file name is required."), AppTitle());
    return;
  }
  JobFilesQuery files;
  files.Startup = Startup;
  files.MathType = MathType;
  files.FastArray = FastArray != 0;
  files.InputFile = InputFile;
  files.MergeFile = MergeFile;
  files.OutputFile = OutputFile;
  for (int f = 0; f < SaveFormCount; ++f)
    files.SaveForms[static_cast<std::size_t>(f)] = Job().SaveForms[static_cast<std::size_t>(f)].load() != 0;
  // A FIFO or a folder as an input would block or fail the job part-way.
  for (const std::string& in : JobInputFiles(files)) {
    if (std::string problem = InputFileProblem(in); !problem.empty()) {
      ShowMessage(QString::fromStdString(problem), AppTitle());
      return;
    }
  }
  for (const std::string& out : JobOutputFiles(files)) {
    if (std::string problem = OutputNameProblem(out); !problem.empty()) {
      ShowMessage(QString::fromStdString(problem), AppTitle());
      return;
    }
  }
  if (AutoIncrement) {
    AutoIncrementBase = OutputFile;
    OutputFile = SeriesOutputName(AutoIncrementBase, NMin);
    if (std::string problem = OutputNameProblem(OutputFile); !problem.empty()) {
      OutputFile = AutoIncrementBase;
      ShowMessage(QString::fromStdString(problem), AppTitle());
      return;
    }
  } else {
    const QString name = QString::fromStdString(OutputFile);
    // One consent for every file the job would replace: a Multi-Math set
    // also writes its reference and per-form files beside the output name.
    const std::vector<std::string> existing = ExistingFiles(JobOutputFiles(files));
    if (!existing.empty()) {
      const QString first = QString::fromStdString(existing.front());
      QString text = QStringLiteral("Output File %1 already exists, overwrite it?").arg(first);
      if (existing.size() > 1) {
        text += QStringLiteral("\n\nThe job also replaces:");
        for (std::size_t i = 1; i < existing.size(); ++i)
          text += QStringLiteral("\n") + QString::fromStdString(existing[i]);
      }
      MsgAnswer a = prompts_->Message(this, text, first, MsgButtons::YesNo, MsgIcon::Question);
      if (a != MsgAnswer::Yes) return;
      // The existing file is left in place: it may be the very file this job
      // resumes from, and the job's writers replace it whole (temporary file,
      // then rename) when they first save.
    } else if (std::FILE* f = std::fopen(OutputFile.c_str(), "w")) {
      std::fclose(f);
    } else {
      ShowMessage(QStringLiteral("Output File %1 cannot be created.").arg(name), AppTitle());
    }
  }
  LockForRun();
  Rate.Reset();
  if (!StartJob(Startup, SaveMinutes, true)) {
    ShowMessage(QString::fromLatin1(ThreadFailed), AppTitle());
    CalcThread.reset();
    return;
  }
  startStop_->setText(QStringLiteral("Stop"));
}

void CParvexDlg::EndOfJob() {
  // The thread posted '@' as its last act; joining it here is brief and
  // means nothing of the old job runs while the next one fills the record.
  if (CalcThread) CalcThread->Join();
  if (AutoIncrement && !UserStopped && Rate.RateTick() != 0) {
    const std::uint64_t width = NMax - NMin + 1;
    UpdateData(true);
    NMin += width;
    NMax += width;
    UpdateData(false);
    OutputFile = SeriesOutputName(AutoIncrementBase, NMin);
    Rate.Reset();
    CalcThread.reset();
    if (StartJob(Startup, SaveMinutes, true)) return;
    ShowMessage(QString::fromLatin1(ThreadFailed), AppTitle());
  }
  CalcThread.reset();
  startStop_->setText(QStringLiteral("Start"));
  Running = 0;
  UnlockAfterRun();
  if (closeAfterJob_) QDialog::reject();
}

void CParvexDlg::OnOptions() {
  UpdateData(true);
  COptionsDlg options(*prompts_, Running != 0, this);
  options.PriorityChoice = -1;
  options.TestChoice = 0;
  options.SaveMinutes = SaveMinutes;
  for (int f = 0; f < SaveFormCount; ++f)
    options.SaveForms[static_cast<std::size_t>(f)] = Job().SaveForms[static_cast<std::size_t>(f)].load();
  options.CheckpointOnly = Job().CheckpointOnly.load();
  if (options.exec() != QDialog::Accepted) {
    ShowMessage(QStringLiteral("Option change cancelled"), QStringLiteral("Options"));
    return;
  }
  static constexpr PriorityClass classes[] = {PriorityClass::Normal, PriorityClass::BelowNormal, PriorityClass::Idle};
  if (options.PriorityChoice >= 0 && options.PriorityChoice <= 2) {
    PriorityClass before = GetProcessPriorityClass();
    // An ordinary user may lower the priority but not raise it again: keep
    // the class the process really has, and say why it did not change.
    if (!SetProcessPriorityClass(classes[options.PriorityChoice])) {
      SetProcessPriorityClass(before);
      PostStatusText("The system refused to raise the process priority.");
    }
  }
  SaveMinutes = options.SaveMinutes;
  for (int f = 0; f < SaveFormCount; ++f)
    Job().SaveForms[static_cast<std::size_t>(f)].store(options.SaveForms[static_cast<std::size_t>(f)]);
  Job().CheckpointOnly.store(options.CheckpointOnly);
  // "Execute Test" is disabled while a job runs; the check here keeps a
  // second job off the one job record whatever the button's state was.
  if (!options.TestRequested || Running) return;
  LockForRun();
  Rate.Reset();
  if (!StartJob(options.TestChoice + 30, TestSaveMinutes, false)) {
    ShowMessage(QString::fromLatin1(ThreadFailed), AppTitle());
    CalcThread.reset();
    return;
  }
  startStop_->setText(QStringLiteral("Stop"));
}

void CParvexDlg::accept() {
  // Enter does nothing in this dialog.
}

void CParvexDlg::reject() {
  if (!Running) {
    QDialog::reject();
    return;
  }
  // Stop the job and close when its end record arrives; until then the
  // window stays and keeps showing the job's last lines.
  closeAfterJob_ = true;
  BeginStop();
}

}  // namespace parvex::ui
