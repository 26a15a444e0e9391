// parvex-screenshot: a developer tool, not part of the program. Builds the
// main dialog as the program does, lets the start-up handler run, and saves
// the window as a PNG (QWidget::grab), for the documentation. Usage:
//   parvex-screenshot out.png [log-file]
#include <QTimer>
#include <cstdio>

#include "ui/parvex_app.hpp"
#include "ui/parvex_dlg.hpp"

int main(int argc, char** argv) {
  parvex::ui::CParvexApp app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: parvex-screenshot out.png [log-file]\n");
    return 2;
  }
  parvex::ui::DialogEnvironment env;
  env.logFilePath = argc > 2 ? argv[2] : "/dev/null";
  parvex::ui::CParvexDlg dlg(env);
  dlg.OnInitDialog();
  dlg.show();
  int rc = 1;
  QTimer::singleShot(1500, &dlg, [&] {
    rc = dlg.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    dlg.done(0);
  });
  dlg.exec();
  return rc;
}
