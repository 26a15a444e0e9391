// Starting and stopping jobs from the main dialog, the automatic n series,
// the Options handler and the end of the program. One job runs at a time: the
// dialog describes it as a JobRequest built from its fields and its save options,
// hands that to a CCalcThread (the only way into the engine's job record),
// locks its controls and turns "Start" into "Stop"; the job's end record '@'
// either starts the next job of a series or returns the dialog to idle. The
// dialog keeps the save options itself; a change made while a job runs goes
// to that job through CCalcThread::SetSaveOptions. Closing the window while
// a job runs stops the job and closes once its end record has arrived, so no
// checkpoint or output file is left half written.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <filesystem>

#include "ground/status.hpp"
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

JobRequest CParvexDlg::JobFromFields() const {
  JobRequest spec;
  spec.InputFile = InputFile;
  spec.OutputFile = OutputFile;
  spec.MergeFile = MergeFile;
  spec.Startup = Startup;
  spec.KMin = KMin;
  spec.KMax = KMax;
  spec.NMin = NMin;
  spec.NMax = NMax;
  spec.MathType = MathType;
  spec.UseStartStop = UseStartStop != 0;
  spec.StartP = StartP;
  spec.EndP = EndP;
  spec.MemoryMB = MemoryMB;
  spec.Threads = Threads;
  spec.SaveMinutes = SaveMinutes;
  spec.FastArray = FastArray != 0;
  spec.Save = Save;
  spec.Format = Format;
  spec.StopRate = StopRate;
  spec.StopWindowSec = StopWindowSec;
  return spec;
}

bool CParvexDlg::StartJob(const JobRequest& spec) {
  auto calc = std::make_unique<CCalcThread>(spec);
  if (!calc->Start()) return false;
  removalRate_->clear();  // the last job's rate; the new one posts its own within a second
  Running = 1;
  CalcThread = std::move(calc);
  return true;
}

void CParvexDlg::BeginStop() {
  if (CalcThread) CalcThread->RequestStop();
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
  UserStopped = 0;
  MathType = mathType_->currentIndex() + 1;  // 0 when nothing is selected
  if (OutputFile.empty()) {
    ShowMessage(QStringLiteral("An output file name is required."), AppTitle());
    return;
  }
  const JobFilesQuery files = JobFilesOf(JobFromFields());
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
  if (!StartJob(JobFromFields())) {
    ShowMessage(QString::fromLatin1(ThreadFailed), AppTitle());
    CalcThread.reset();
    return;
  }
  startStop_->setText(QStringLiteral("Stop"));
}

void CParvexDlg::OnJobEnded() {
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
    if (StartJob(JobFromFields())) return;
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
    options.SaveForms[static_cast<std::size_t>(f)] = Save.Forms[static_cast<std::size_t>(f)] ? 1 : 0;
  options.CheckpointOnly = Save.CheckpointOnly ? 1 : 0;
  options.FormatChoice = static_cast<std::int32_t>(Format);
  options.StopRate = StopRate;
  options.StopWindowSec = StopWindowSec;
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
    Save.Forms[static_cast<std::size_t>(f)] = options.SaveForms[static_cast<std::size_t>(f)] != 0;
  Save.CheckpointOnly = options.CheckpointOnly != 0;
  Format = static_cast<OutputFormat>(options.FormatChoice);
  StopRate = options.StopRate;
  StopWindowSec = options.StopWindowSec;
  // A running job (a test included) takes them at its next save; the save
  // interval and the economic stop wait for the next job.
  if (CalcThread) CalcThread->SetSaveOptions(Save);
  // "Execute Test" is disabled while a job runs; the check here keeps a
  // second job off the one job record whatever the button's state was.
  if (!options.TestRequested || Running) return;
  LockForRun();
  Rate.Reset();
  JobRequest test = JobFromFields();
  test.Startup = options.TestChoice + 30;
  test.SaveMinutes = TestSaveMinutes;
  test.MergeFile.clear();  // a test reads no file
  if (!StartJob(test)) {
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
