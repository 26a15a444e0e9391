// CAboutDlg: the About box, "About Parvex" with the program icon, the text
// "Parvex, Version 1.0" and an OK button; OK or Escape closes it.
#pragma once
#include <QDialog>

namespace parvex::ui {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace parvex::ui
