// parvex: the desktop dialog. Runs the application object; the process ends
// when the main dialog is closed.
#include "ui/parvex_app.hpp"

int main(int argc, char** argv) {
  parvex::ui::CParvexApp app(argc, argv);
  app.InitInstance();
  return 0;
}
