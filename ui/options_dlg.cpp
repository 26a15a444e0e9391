// The Options dialog's widgets and data exchange. Fixed-size window: the
// priority and test groups on the left, the Multi-Math form boxes in four
// columns on the right, the save options and the economic stop below them, OK
// and Cancel at the bottom.
#include "ui/options_dlg.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ground/config.hpp"
#include "ui/field_text.hpp"
#include "ui/program_icon.hpp"
#include "ui/prompts.hpp"

namespace parvex::ui {

std::int32_t PriorityChoiceOf(PriorityClass cls) {
  switch (cls) {
    case PriorityClass::Normal:
      return 0;
    case PriorityClass::BelowNormal:
      return 1;
    case PriorityClass::Idle:
      return 2;
  }
  return -1;
}

namespace {
// Checks button `index` of an exclusive group, or none when it is out of range.
void CheckIndex(QButtonGroup* group, int index) {
  QAbstractButton* b = group->button(index);
  if (b != nullptr) {
    b->setChecked(true);
    return;
  }
  group->setExclusive(false);
  for (QAbstractButton* each : group->buttons()) each->setChecked(false);
  group->setExclusive(true);
}
}  // namespace

COptionsDlg::COptionsDlg(Prompts& prompts, bool jobRunning, QWidget* parent) : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("optionsDialog"));
  setWindowTitle(QStringLiteral("Parvex Options"));
  setWindowIcon(ProgramIcon());
  auto remember = [this](int id, QWidget* w) {
    w->setObjectName(QStringLiteral("id%1").arg(id));
    items_[id] = w;
    return w;
  };

  // Priority class.
  auto* prioBox = new QGroupBox(QStringLiteral("Priority Class"), this);
  auto* prioLayout = new QVBoxLayout(prioBox);
  priorityGroup_ = new QButtonGroup(this);
  const std::pair<int, const char*> prios[] = {
      {IDC_NORMAL, "Normal"}, {IDC_BELOW_NORMAL, "Below Normal"}, {IDC_IDLE, "Idle"}};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(prios[i].second), prioBox);
    remember(prios[i].first, r);
    priorityGroup_->addButton(r, i);
    prioLayout->addWidget(r);
  }

  // Tests.
  auto* testBox = new QGroupBox(QStringLiteral("Test"), this);
  auto* testLayout = new QVBoxLayout(testBox);
  testGroup_ = new QButtonGroup(this);
  const std::pair<int, const char*> tests[] = {{IDC_FREE_RUN, "Free Run P Generator"},
                                               {IDC_TEST_GEN, "Test P Generator"},
                                               {IDC_CONS_SQUARE, "Cons Square Test"}};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(tests[i].second), testBox);
    remember(tests[i].first, r);
    testGroup_->addButton(r, i);
    testLayout->addWidget(r);
  }
  auto* execute = new QPushButton(QStringLiteral("Execute Test"), testBox);
  execute->setAutoDefault(false);
  execute->setEnabled(!jobRunning);
  remember(IDC_EXECUTE_TEST, execute);
  testLayout->addWidget(execute);
  connect(execute, &QPushButton::clicked, this, &COptionsDlg::OnExecuteTest);

  // Multi-Math form files: four columns.
  auto* formsBox = new QGroupBox(QStringLiteral("Multi-Math Save Files - Save only checked file types"), this);
  auto* formsGrid = new QGridLayout(formsBox);
  const char* columnLabels[] = {"Single/Double", "Triple/Quad", "Special", ""};
  const int columnStart[] = {0, 5, 11, 17, SaveFormCount};
  for (int c = 0; c < 4; ++c) {
    formsGrid->addWidget(new QLabel(QString::fromLatin1(columnLabels[c]), formsBox), 0, c);
    for (int f = columnStart[c]; f < columnStart[c + 1]; ++f) {
      auto* box = new QCheckBox(QString::fromUtf8(SaveFormCaptions[static_cast<std::size_t>(f)]), formsBox);
      remember(FormBoxIds[static_cast<std::size_t>(f)], box);
      formBoxes_[static_cast<std::size_t>(f)] = box;
      formsGrid->addWidget(box, 1 + f - columnStart[c], c);
    }
  }

  // Save options.
  auto* saveBox = new QGroupBox(QStringLiteral("Save Options"), this);
  auto* saveLayout = new QGridLayout(saveBox);
  minutes_ = new QLineEdit(saveBox);
  minutes_->setAlignment(Qt::AlignCenter);
  minutes_->setMaximumWidth(80);
  remember(IDC_SAVE_MINUTES, minutes_);
  saveLayout->addWidget(new QLabel(QStringLiteral("Save Every"), saveBox), 0, 0);
  saveLayout->addWidget(minutes_, 0, 1);
  saveLayout->addWidget(new QLabel(QStringLiteral("Minutes"), saveBox), 0, 2);
  saveLayout->setColumnStretch(3, 1);
  checkpointOnly_ =
      new QCheckBox(QStringLiteral("Multi-Math - Only save checkpoint files until program stops."), saveBox);
  remember(IDC_CHECKPOINT_ONLY, checkpointOnly_);
  saveLayout->addWidget(checkpointOnly_, 1, 0, 1, 4);
  format_ = new QComboBox(saveBox);
  format_->addItems({QStringLiteral("Header (p:L:D:2:mask)"), QStringLiteral("ABC"), QStringLiteral("ABCD")});
  remember(IDC_FILE_FORMAT, format_);
  saveLayout->addWidget(new QLabel(QStringLiteral("Candidate Files"), saveBox), 2, 0);
  saveLayout->addWidget(format_, 2, 1, 1, 3);

  // The economic stop.
  auto* stopBox = new QGroupBox(QStringLiteral("Economic Stop"), this);
  auto* stopLayout = new QGridLayout(stopBox);
  stopRate_ = new QLineEdit(stopBox);
  stopWindow_ = new QLineEdit(stopBox);
  for (QLineEdit* e : {stopRate_, stopWindow_}) {
    e->setAlignment(Qt::AlignCenter);
    e->setMaximumWidth(80);
  }
  remember(IDC_STOP_RATE, stopRate_);
  remember(IDC_STOP_WINDOW, stopWindow_);
  stopLayout->addWidget(new QLabel(QStringLiteral("Stop when a removal takes more than"), stopBox), 0, 0);
  stopLayout->addWidget(stopRate_, 0, 1);
  stopLayout->addWidget(new QLabel(QStringLiteral("seconds (one test; 0: never)"), stopBox), 0, 2);
  stopLayout->addWidget(new QLabel(QStringLiteral("measured over the last"), stopBox), 1, 0);
  stopLayout->addWidget(stopWindow_, 1, 1);
  stopLayout->addWidget(new QLabel(QStringLiteral("seconds of sieving"), stopBox), 1, 2);
  stopLayout->setColumnStretch(3, 1);

  // OK and Cancel.
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  remember(IDOK_, ok);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  remember(IDCANCEL_, cancel);
  connect(ok, &QPushButton::clicked, this, &COptionsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &COptionsDlg::reject);

  auto* left = new QVBoxLayout;
  left->addWidget(prioBox);
  left->addWidget(testBox);
  left->addStretch(1);
  auto* right = new QVBoxLayout;
  right->addWidget(formsBox);
  right->addWidget(saveBox);
  right->addWidget(stopBox);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(top);
  outer->addLayout(buttons);
  outer->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* COptionsDlg::Item(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void COptionsDlg::OnInitDialog() {
  UpdateData(false);
  TestRequested = 0;
  PriorityChoice = PriorityChoiceOf(GetProcessPriorityClass());
  UpdateData(false);
}

int COptionsDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}

bool COptionsDlg::UpdateData(bool save) {
  if (!save) {
    CheckIndex(priorityGroup_, PriorityChoice);
    CheckIndex(testGroup_, TestChoice);
    minutes_->setText(ShowInt(SaveMinutes));
    for (int f = 0; f < SaveFormCount; ++f)
      formBoxes_[static_cast<std::size_t>(f)]->setChecked(SaveForms[static_cast<std::size_t>(f)] != 0);
    checkpointOnly_->setChecked(CheckpointOnly != 0);
    format_->setCurrentIndex(FormatChoice >= 0 && FormatChoice <= 2 ? FormatChoice : 0);
    stopRate_->setText(ShowSeconds(StopRate));
    stopWindow_->setText(ShowInt(StopWindowSec));
    return true;
  }
  PriorityChoice = priorityGroup_->checkedId();
  TestChoice = testGroup_->checkedId();
  auto minutes = ReadIntField(minutes_->text());
  if (!minutes) {
    prompts_.Message(this, QString::fromLatin1(NotInteger), AppTitle(), MsgButtons::Ok, MsgIcon::Warning);
    minutes_->setFocus();
    minutes_->selectAll();
    return false;
  }
  auto stopRate = ReadSecondsField(stopRate_->text(), config::MaxStopRateSec);
  if (!stopRate)
    return Refuse(stopRate_, QStringLiteral("Enter the seconds of one test, from 0 (never stop) to %1.")
                                 .arg(config::MaxStopRateSec, 0, 'f', 0));
  auto stopWindow = ReadIntField(stopWindow_->text());
  if (!stopWindow || *stopWindow < 1 || *stopWindow > config::MaxStopWindowSec)
    return Refuse(stopWindow_,
                  QStringLiteral("Enter a whole number of seconds from 1 to %1.").arg(config::MaxStopWindowSec));
  SaveMinutes = *minutes;
  StopRate = *stopRate;
  StopWindowSec = *stopWindow;
  // Exchange order of the boxes: the first seventeen forms, checkpoint-only,
  // then the last two forms.
  for (int f = 0; f < 17; ++f)
    SaveForms[static_cast<std::size_t>(f)] = formBoxes_[static_cast<std::size_t>(f)]->isChecked() ? 1 : 0;
  CheckpointOnly = checkpointOnly_->isChecked() ? 1 : 0;
  FormatChoice = format_->currentIndex();
  for (int f = 17; f < SaveFormCount; ++f)
    SaveForms[static_cast<std::size_t>(f)] = formBoxes_[static_cast<std::size_t>(f)]->isChecked() ? 1 : 0;
  return true;
}

bool COptionsDlg::Refuse(QLineEdit* field, const QString& text) {
  prompts_.Message(this, text, AppTitle(), MsgButtons::Ok, MsgIcon::Warning);
  field->setFocus();
  field->selectAll();
  return false;
}

void COptionsDlg::accept() {
  if (UpdateData(true)) QDialog::accept();
}

void COptionsDlg::OnExecuteTest() {
  TestRequested = 1;
  accept();
}

}  // namespace parvex::ui
