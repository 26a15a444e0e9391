// The main dialog's widgets, data exchange, enabling rules, file choosers and
// start-up chores (caption, icon, processor check, priority). Arrangement,
// top to bottom: the kinds of start with "Start" at the right, "New/Old" with
// the three file rows, "Parameters", "Optional Start/Stop P Value",
// "Statistics", and the log list, which takes whatever height the window gets.
#include "ui/parvex_dlg.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ground/forms.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "platform/cpu.hpp"
#include "platform/thread.hpp"
#include "ui/about_dlg.hpp"
#include "ui/field_text.hpp"
#include "ui/program_icon.hpp"
#include "ui/prompts.hpp"

namespace parvex::ui {

QString CpuCaption(const char* vendor, std::uint64_t sig) {
  return QStringLiteral("Parvex  CPU=") + QString::fromLatin1(vendor) +
         QString::fromStdString(Format(" Fam. %X  Mod. %X  Step. %X", CpuFamily(sig), CpuModel(sig), CpuStepping(sig)));
}

namespace {
DesktopPrompts& TheDesktopPrompts() {
  static DesktopPrompts prompts;
  return prompts;
}
}  // namespace

CParvexDlg::CParvexDlg(DialogEnvironment env, QWidget* parent)
    : QDialog(parent), env_(std::move(env)), prompts_(env_.prompts ? env_.prompts : &TheDesktopPrompts()) {
  if (!env_.readCpu) env_.readCpu = ReadCpuInfo;
  if (!env_.clockMs) env_.clockMs = MonotonicMs;
  setObjectName(QStringLiteral("parvexDialog"));
  setWindowTitle(QStringLiteral("Parvex"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  BuildWidgets();
  // Lines reach the dialog through the engine's status queue; the notifier
  // runs on the posting thread and only schedules a drain on this thread.
  TheStatusQueue().SetNotifier([this] {
    if (!drainPosted_.exchange(true)) QMetaObject::invokeMethod(this, &CParvexDlg::DrainStatus, Qt::QueuedConnection);
  });
}

CParvexDlg::~CParvexDlg() {
  TheStatusQueue().SetNotifier(nullptr);
  // A job still running here (the process is being torn down some other way
  // than through the close box) is stopped and waited for, so no thread of it
  // outlives the dialog or leaves a half-written file.
  if (CalcThread) {
    CalcThread->RequestStop();
    CalcThread->Join();
  }
}

void CParvexDlg::BuildWidgets() {
  auto remember = [this](int id, QWidget* w) {
    w->setObjectName(QStringLiteral("id%1").arg(id));
    items_[id] = w;
  };
  auto edit = [&](int id, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    remember(id, e);
    return e;
  };
  auto button = [&](int id, const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    // Enter must never press a button of this dialog.
    b->setAutoDefault(false);
    b->setDefault(false);
    remember(id, b);
    return b;
  };
  auto check = [&](int id, const char* text, QWidget* parent) {
    auto* c = new QCheckBox(QString::fromLatin1(text), parent);
    remember(id, c);
    return c;
  };
  auto label = [](const char* text, QWidget* parent) { return new QLabel(QString::fromLatin1(text), parent); };

  // Help menu with the About box: desktops here give a dialog no window menu.
  auto* menuBar = new QMenuBar(this);
  QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
  QAction* about = help->addAction(QStringLiteral("&About Parvex..."));
  about->setObjectName(QStringLiteral("aboutAction"));
  connect(about, &QAction::triggered, this, &CParvexDlg::OnAbout);

  // Kinds of start and the Start button.
  startupGroup_ = new QButtonGroup(this);
  auto* startRow = new QHBoxLayout;
  const std::pair<int, const char*> kinds[] = {{IDC_NEW_SIEVE, "Start New Sieve"},
                                               {IDC_RESUME_SIEVE, "Resume Old Sieve"},
                                               {IDC_COMBINE, "Combine Sieve Results"}};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(kinds[i].second), this);
    remember(kinds[i].first, r);
    startupGroup_->addButton(r, i);
    startRow->addWidget(r);
  }
  startRow->addStretch(1);
  startStop_ = button(IDC_START_STOP, "Start", this);
  startStop_->setMinimumWidth(90);
  startRow->addWidget(startStop_);

  // Files.
  auto* files = new QGroupBox(QStringLiteral("New/Old"), this);
  auto* filesGrid = new QGridLayout(files);
  const struct {
    const char* label;
    int editId;
    int chooseId;
  } fileRows[] = {{"Sieve Input File:", IDC_INPUT_FILE, IDC_CHOOSE_INPUT},
                  {"Merge Input File:", IDC_MERGE_FILE, IDC_CHOOSE_MERGE},
                  {"Sieve Output File:", IDC_OUTPUT_FILE, IDC_CHOOSE_OUTPUT}};
  for (int r = 0; r < 3; ++r) {
    filesGrid->addWidget(label(fileRows[r].label, files), r, 0);
    filesGrid->addWidget(edit(fileRows[r].editId, files), r, 1);
    filesGrid->addWidget(button(fileRows[r].chooseId, "Choose", files), r, 2);
  }
  filesGrid->setColumnStretch(1, 1);

  // Parameters.
  auto* params = new QGroupBox(QStringLiteral("Parameters"), this);
  auto* pGrid = new QGridLayout(params);
  pGrid->addWidget(label("k Min:", params), 0, 0);
  pGrid->addWidget(edit(IDC_K_MIN, params), 0, 1);
  pGrid->addWidget(label("n Min:", params), 0, 2);
  pGrid->addWidget(edit(IDC_N_MIN, params), 0, 3);
  mathType_ = new QComboBox(params);
  remember(IDC_MATH_TYPE, mathType_);
  for (int m = MathMinus; m <= MathMultiMath; ++m) mathType_->addItem(QString::fromUtf8(MathTypeText(m)));
  mathType_->setCurrentIndex(-1);
  pGrid->addWidget(mathType_, 0, 4, 1, 2);
  pGrid->addWidget(label("k Max:", params), 1, 0);
  pGrid->addWidget(edit(IDC_K_MAX, params), 1, 1);
  pGrid->addWidget(label("n Max:", params), 1, 2);
  pGrid->addWidget(edit(IDC_N_MAX, params), 1, 3);
  pGrid->addWidget(check(IDC_FAST_ARRAY, "Fast Array Mode", params), 1, 4, 1, 2);
  pGrid->addWidget(label("Memory (MB):", params), 2, 0);
  pGrid->addWidget(edit(IDC_MEMORY, params), 2, 1);
  pGrid->addWidget(label("Calc Threads:", params), 2, 2);
  pGrid->addWidget(edit(IDC_THREADS, params), 2, 3);
  pGrid->addWidget(label("(0 for single threaded)", params), 2, 4);
  pGrid->addWidget(button(IDC_OPTIONS, "Options", params), 2, 5);
  pGrid->setColumnStretch(1, 2);
  pGrid->setColumnStretch(3, 2);
  pGrid->setColumnStretch(4, 1);

  // Optional p limits.
  auto* limits = new QGroupBox(QStringLiteral("Optional Start/Stop P Value"), this);
  auto* lGrid = new QGridLayout(limits);
  lGrid->addWidget(check(IDC_USE_START_STOP, "Use Start/Stop Values", limits), 0, 0);
  auto* startPLabel = label("Start P:", limits);
  remember(1030, startPLabel);
  lGrid->addWidget(startPLabel, 0, 1);
  lGrid->addWidget(edit(IDC_START_P, limits), 0, 2);
  auto* endPLabel = label("End P:", limits);
  remember(1031, endPLabel);
  lGrid->addWidget(endPLabel, 0, 3);
  lGrid->addWidget(edit(IDC_END_P, limits), 0, 4);
  lGrid->addWidget(check(IDC_AUTO_INCREMENT, "Auto Increment on Stop", limits), 1, 0);
  lGrid->setColumnStretch(2, 1);
  lGrid->setColumnStretch(4, 1);

  // Statistics.
  auto* stats = new QGroupBox(QStringLiteral("Statistics"), this);
  auto* sRows = new QVBoxLayout(stats);
  auto* sRow = new QHBoxLayout;
  sRows->addLayout(sRow);
  kLeft_ = edit(IDC_K_LEFT, stats);
  currentP_ = edit(IDC_CURRENT_P, stats);
  for (QLineEdit* e : {kLeft_, currentP_}) {
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignRight);
    e->setText(QStringLiteral("0"));
  }
  rate_ = new QLabel(QStringLiteral("0"), stats);
  remember(IDC_RATE, rate_);
  rate_->setMinimumWidth(180);
  sRow->addWidget(label("k's Left:", stats));
  sRow->addWidget(kLeft_, 1);
  sRow->addWidget(label("Current P:", stats));
  sRow->addWidget(currentP_, 1);
  sRow->addSpacing(8);
  sRow->addWidget(rate_, 1);
  // The removal rate and the time to the end p, below the speed.
  removalRate_ = new QLabel(stats);
  remember(IDC_REMOVAL_RATE, removalRate_);
  sRows->addWidget(removalRate_);

  // The log.
  log_ = new QListWidget(this);
  remember(IDC_LOG, log_);
  log_->setSelectionMode(QAbstractItemView::NoSelection);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_->setUniformItemSizes(true);
  log_->setMinimumHeight(120);

  auto* outer = new QVBoxLayout(this);
  outer->setMenuBar(menuBar);
  outer->addLayout(startRow);
  outer->addWidget(files);
  outer->addWidget(params);
  outer->addWidget(limits);
  outer->addWidget(stats);
  outer->addWidget(log_, 1);
  resize(640, 620);

  connect(startupGroup_->button(0), &QRadioButton::clicked, this, &CParvexDlg::OnNewSieve);
  connect(startupGroup_->button(1), &QRadioButton::clicked, this, &CParvexDlg::OnResumeSieve);
  connect(startupGroup_->button(2), &QRadioButton::clicked, this, &CParvexDlg::OnCombineSieves);
  connect(static_cast<QPushButton*>(Item(IDC_CHOOSE_INPUT)), &QPushButton::clicked, this, &CParvexDlg::OnChooseInput);
  connect(static_cast<QPushButton*>(Item(IDC_CHOOSE_OUTPUT)), &QPushButton::clicked, this, &CParvexDlg::OnChooseOutput);
  connect(static_cast<QPushButton*>(Item(IDC_CHOOSE_MERGE)), &QPushButton::clicked, this, &CParvexDlg::OnChooseMerge);
  connect(startStop_, &QPushButton::clicked, this, &CParvexDlg::OnStartStop);
  connect(static_cast<QPushButton*>(Item(IDC_OPTIONS)), &QPushButton::clicked, this, &CParvexDlg::OnOptions);
}

QWidget* CParvexDlg::Item(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

QStringList CParvexDlg::LogLines() const {
  QStringList lines;
  for (int i = 0; i < log_->count(); ++i) lines << log_->item(i)->text();
  return lines;
}

bool CParvexDlg::OnInitDialog() {
  UpdateData(false);
  setWindowIcon(ProgramIcon());
  char vendor[14] = {};
  std::uint64_t sig = env_.readCpu(vendor);
  vendor[13] = '\0';
  setWindowTitle(CpuCaption(vendor, sig));
  if (const char* missing = MissingCpuFeature(sig)) {
    ShowMessage(QString::fromLatin1(missing), AppTitle());
    QMetaObject::invokeMethod(this, &CParvexDlg::reject, Qt::QueuedConnection);
    return true;
  }
  SetProcessPriorityClass(PriorityClass::BelowNormal);
  QMetaObject::invokeMethod(this, &CParvexDlg::OnStartupMessage, Qt::QueuedConnection);
  return true;
}

void CParvexDlg::ShowMessage(const QString& text, const QString& caption) {
  prompts_->Message(this, text, caption, MsgButtons::Ok, MsgIcon::None);
}

// --- data exchange ---------------------------------------------------------

bool CParvexDlg::UpdateData(bool save) {
  auto lineEdit = [this](int id) { return static_cast<QLineEdit*>(Item(id)); };
  auto checkBox = [this](int id) { return static_cast<QCheckBox*>(Item(id)); };
  auto refuse = [this](QLineEdit* e, const char* message) {
    prompts_->Message(this, QString::fromLatin1(message), AppTitle(), MsgButtons::Ok, MsgIcon::Warning);
    e->setFocus();
    e->selectAll();
    return false;
  };
  auto text = [&](int id, std::string& m) {
    if (save)
      m = lineEdit(id)->text().toStdString();
    else
      lineEdit(id)->setText(QString::fromStdString(m));
    return true;
  };
  auto u64 = [&](int id, std::uint64_t& m) {
    if (!save) {
      lineEdit(id)->setText(ShowUnsigned(m));
      return true;
    }
    auto v = ReadUnsignedField(lineEdit(id)->text());
    if (!v) return refuse(lineEdit(id), NotPositiveInteger);
    m = *v;
    return true;
  };
  auto i32 = [&](int id, std::int32_t& m) {
    if (!save) {
      lineEdit(id)->setText(ShowInt(m));
      return true;
    }
    auto v = ReadIntField(lineEdit(id)->text());
    if (!v) return refuse(lineEdit(id), NotInteger);
    m = *v;
    return true;
  };
  auto flag = [&](int id, std::int32_t& m) {
    if (save)
      m = checkBox(id)->isChecked() ? 1 : 0;
    else
      checkBox(id)->setChecked(m != 0);
    return true;
  };
  auto radio = [&](std::int32_t& m) {
    if (save) {
      m = startupGroup_->checkedId();
    } else if (QAbstractButton* b = startupGroup_->button(m)) {
      b->setChecked(true);
    } else {
      startupGroup_->setExclusive(false);
      for (QAbstractButton* each : startupGroup_->buttons()) each->setChecked(false);
      startupGroup_->setExclusive(true);
    }
    return true;
  };
  // The statistics boxes are display only and take no part in the exchange:
  // a box that shows "Startup" or a count above 2^31 must not fail or
  // truncate a later read of the fields. The math type is taken from the
  // combo box at Start.
  return text(IDC_INPUT_FILE, InputFile) && text(IDC_OUTPUT_FILE, OutputFile) && radio(Startup) &&
         u64(IDC_K_MIN, KMin) && u64(IDC_K_MAX, KMax) && u64(IDC_N_MIN, NMin) && u64(IDC_N_MAX, NMax) &&
         flag(IDC_USE_START_STOP, UseStartStop) && u64(IDC_START_P, StartP) && u64(IDC_END_P, EndP) &&
         i32(IDC_MEMORY, MemoryMB) && i32(IDC_THREADS, Threads) && text(IDC_MERGE_FILE, MergeFile) &&
         flag(IDC_AUTO_INCREMENT, AutoIncrement) && flag(IDC_FAST_ARRAY, FastArray);
}

// --- enabling ----------------------------------------------------------------

void CParvexDlg::SetEnabled(std::initializer_list<int> ids, bool on) {
  for (int id : ids) Item(id)->setEnabled(on);
}

void CParvexDlg::ApplyStartupEnabling(bool input, bool merge, bool startP, bool ranges, bool fastArray) {
  SetEnabled({IDC_CHOOSE_INPUT, IDC_INPUT_FILE}, input);
  SetEnabled({IDC_MERGE_FILE, IDC_CHOOSE_MERGE}, merge);
  SetEnabled({IDC_START_P}, startP);
  SetEnabled({IDC_K_MAX, IDC_K_MIN, IDC_N_MIN, IDC_N_MAX, IDC_MATH_TYPE, IDC_AUTO_INCREMENT}, ranges);
  SetEnabled({IDC_FAST_ARRAY}, fastArray);
}

void CParvexDlg::OnNewSieve() {
  UpdateData(true);
  FastArray = 0;
  ApplyStartupEnabling(false, false, false, true, false);
  UpdateData(false);
}

void CParvexDlg::OnResumeSieve() {
  UpdateData(true);
  FastArray = 1;
  ApplyStartupEnabling(true, false, true, false, true);
  UpdateData(false);
}

void CParvexDlg::OnCombineSieves() {
  UpdateData(true);
  FastArray = 1;
  ApplyStartupEnabling(true, true, false, false, true);
  UpdateData(false);
}

void CParvexDlg::LockForRun() {
  SetEnabled({IDC_NEW_SIEVE,      IDC_RESUME_SIEVE, IDC_COMBINE,      IDC_CHOOSE_INPUT,   IDC_INPUT_FILE,
              IDC_MERGE_FILE,     IDC_OUTPUT_FILE,  IDC_CHOOSE_MERGE, IDC_K_MAX,          IDC_K_MIN,
              IDC_N_MIN,          IDC_N_MAX,        IDC_MEMORY,       IDC_THREADS,        IDC_MATH_TYPE,
              IDC_USE_START_STOP, IDC_START_P,      IDC_END_P,        IDC_AUTO_INCREMENT, IDC_FAST_ARRAY},
             false);
  SetEnabled({IDC_OPTIONS}, true);
}

void CParvexDlg::UnlockAfterRun() {
  SetEnabled({IDC_NEW_SIEVE, IDC_RESUME_SIEVE, IDC_COMBINE, IDC_MEMORY, IDC_THREADS, IDC_USE_START_STOP, IDC_END_P,
              IDC_OPTIONS, IDC_CHOOSE_OUTPUT, IDC_OUTPUT_FILE},
             true);
  if (Startup == 0)
    OnNewSieve();
  else if (Startup == 1)
    OnResumeSieve();
  else
    OnCombineSieves();
}

// --- file choosers -----------------------------------------------------------

QString CParvexDlg::ChooseInto(std::string& member, bool open) {
  UpdateData(true);
  QString chosen = prompts_->ChooseFile(this, open ? FileChoice::Open : FileChoice::Save);
  if (chosen.isEmpty()) {
    prompts_->Message(this, QStringLiteral("File selection has been cancelled."), QStringLiteral("Exit"),
                      MsgButtons::Ok, MsgIcon::Information);
    return chosen;
  }
  member = chosen.toStdString();
  UpdateData(false);
  return chosen;
}

void CParvexDlg::OnChooseInput() { ChooseInto(InputFile, true); }

void CParvexDlg::OnChooseOutput() { ChooseInto(OutputFile, false); }

void CParvexDlg::OnChooseMerge() { ChooseInto(MergeFile, true); }

void CParvexDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace parvex::ui
