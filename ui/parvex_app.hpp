// CParvexApp: the application object. It prepares the process (the "C"
// numeric locale, so that the number texts of the engine and the dialog keep
// their decimal point whatever the desktop's language) and runs the main
// dialog modally; the program ends when the dialog does.
#pragma once
#include <QApplication>

namespace parvex::ui {

class CParvexApp : public QApplication {
  Q_OBJECT
 public:
  CParvexApp(int& argc, char** argv);
  // Creates and runs the main dialog; returns false, so the caller ends the
  // process when it returns.
  bool InitInstance();
};

}  // namespace parvex::ui
