// parvex-screenshot: a developer tool, not part of the program. Builds the
// main dialog as the program does, lets the start-up handler run, and saves
// the window (or, with "options", the Options dialog) as a PNG through
// QWidget::grab, for the documentation. With "sieve", it fills in a Twin
// sieve (k 3 .. 1000001, n 1000 .. 1099, two threads, output in a temporary
// folder), presses Start, and after the given seconds (default 6) grabs the
// window once the statistics show numbers and a speed; then it closes the
// window, which stops the job and waits for its end. Usage:
//   parvex-screenshot out.png [options | sieve [seconds]]
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/options_dlg.hpp"
#include "ui/parvex_app.hpp"
#include "ui/parvex_dlg.hpp"
#include "ui/prompts.hpp"

int main(int argc, char** argv) {
  using parvex::ui::CParvexDlg;
  parvex::ui::CParvexApp app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: parvex-screenshot out.png [options | sieve [seconds]]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const bool options = argc > 2 && std::strcmp(argv[2], "options") == 0;
  const bool sieve = argc > 2 && std::strcmp(argv[2], "sieve") == 0;
  const int seconds = sieve && argc > 3 ? std::atoi(argv[3]) : 6;
  parvex::ui::DialogEnvironment env;
  env.logFilePath = "/dev/null";
  CParvexDlg dlg(env);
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
  if (sieve) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    auto set = [&](int id, const QString& text) { static_cast<QLineEdit*>(dlg.Item(id))->setText(text); };
    QTimer::singleShot(500, &dlg, [&] {
      set(CParvexDlg::IDC_OUTPUT_FILE, scratch.filePath(QStringLiteral("twin.txt")));
      set(CParvexDlg::IDC_K_MAX, QStringLiteral("1000001"));
      set(CParvexDlg::IDC_N_MIN, QStringLiteral("1000"));
      set(CParvexDlg::IDC_N_MAX, QStringLiteral("1099"));
      set(CParvexDlg::IDC_THREADS, QStringLiteral("2"));
      dlg.OnStartStop();
    });
    // After the given seconds, grab as soon as the statistics show numbers
    // and the speed (a busy machine may keep the job in its start-up longer),
    // or at once should the job have ended.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
      bool numeric = false;
      static_cast<QLineEdit*>(dlg.Item(CParvexDlg::IDC_K_LEFT))->text().toULongLong(&numeric);
      const bool speed = static_cast<QLabel*>(dlg.Item(CParvexDlg::IDC_RATE))->text().contains(QStringLiteral("at"));
      if ((!numeric || !speed) && dlg.Running) return;
      poll.stop();
      rc = dlg.grab().save(out) ? 0 : 1;
      dlg.close();  // stops the job; the dialog ends once its end record arrives
    });
    QTimer::singleShot(500 + seconds * 1000, &dlg, [&] { poll.start(250); });
    dlg.exec();
    return rc;
  }
  QTimer::singleShot(1500, &dlg, [&] {
    rc = dlg.grab().save(out) ? 0 : 1;
    dlg.done(0);
  });
  dlg.exec();
  return rc;
}
