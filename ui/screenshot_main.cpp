// parvex-screenshot: a developer tool, not part of the program. Builds the
// main dialog as the program does, lets the start-up handler run, and saves
// the window (or, with "options", the Options dialog) as a PNG through
// QWidget::grab, for the documentation. Usage:
//   parvex-screenshot out.png [options]
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "ui/options_dlg.hpp"
#include "ui/parvex_app.hpp"
#include "ui/parvex_dlg.hpp"
#include "ui/prompts.hpp"

int main(int argc, char** argv) {
  parvex::ui::CParvexApp app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: parvex-screenshot out.png [options]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const bool options = argc > 2 && std::strcmp(argv[2], "options") == 0;
  parvex::ui::DialogEnvironment env;
  env.logFilePath = "/dev/null";
  parvex::ui::CParvexDlg dlg(env);
  dlg.OnInitDialog();
  dlg.show();
  int rc = 1;
  if (options) {
    parvex::ui::DesktopPrompts prompts;
    parvex::ui::COptionsDlg opt(prompts, false, &dlg);
    QTimer::singleShot(1500, &opt, [&] {
      rc = opt.grab().save(out) ? 0 : 1;
      opt.reject();
    });
    opt.exec();
    return rc;
  }
  QTimer::singleShot(1500, &dlg, [&] {
    rc = dlg.grab().save(out) ? 0 : 1;
    dlg.done(0);
  });
  dlg.exec();
  return rc;
}
