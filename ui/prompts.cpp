// Desktop implementation of the prompt seam: Qt's message box and file dialog.
#include "ui/prompts.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace parvex::ui {

MsgAnswer DesktopPrompts::Message(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                                  MsgIcon icon) {
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  switch (icon) {
    case MsgIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case MsgIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
  }
  if (buttons == MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  int r = box.exec();
  if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
  return r == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

QString DesktopPrompts::ChooseFile(QWidget* parent, FileChoice kind) {
  if (kind == FileChoice::Open) return QFileDialog::getOpenFileName(parent, QString(), QString(), FileFilter);
  return QFileDialog::getSaveFileName(parent, QString(), QString(), FileFilter, nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

QString AppTitle() {
  QString title = QCoreApplication::applicationName();
  return title.isEmpty() ? QStringLiteral("parvex") : title;
}

}  // namespace parvex::ui
