// The application object: one per process, created by main.
#include "ui/parvex_app.hpp"

#include <clocale>

#include "ui/parvex_dlg.hpp"

namespace parvex::ui {

CParvexApp::CParvexApp(int& argc, char** argv) : QApplication(argc, argv) {
  // QApplication adopts the desktop's locale; printf and atof must keep "."
  // as the decimal point ("2.3e9"), as the log and the status records use it.
  std::setlocale(LC_NUMERIC, "C");
}

bool CParvexApp::InitInstance() {
  // No settings are read or written: every start begins from the defaults.
  CParvexDlg dlg;
  dlg.OnInitDialog();
  dlg.exec();
  return false;
}

}  // namespace parvex::ui
