// The About box: fixed size, no handlers of its own.
#include "ui/about_dlg.hpp"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/program_icon.hpp"

namespace parvex::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(QStringLiteral("About Parvex"));
  setWindowIcon(ProgramIcon());
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  auto* text = new QLabel(QStringLiteral("Parvex, Version 1.0"), this);
  text->setObjectName(QStringLiteral("aboutText"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(12);
  row->addWidget(text, 1);
  auto* col = new QVBoxLayout(this);
  col->addLayout(row);
  col->addWidget(buttons);
  col->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace parvex::ui
