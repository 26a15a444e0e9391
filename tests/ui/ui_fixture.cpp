// The widget tests' fixture and prompt recorder.
#include "ui_fixture.hpp"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fstream>

#include "ground/status_queue.hpp"
#include "platform/thread.hpp"

namespace parvex::ui::test {

MsgAnswer RecordingPrompts::Message(QWidget*, const QString& text, const QString& caption, MsgButtons buttons,
                                    MsgIcon icon) {
  shown.push_back({text, caption, buttons, icon});
  if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
  if (answers.empty()) return MsgAnswer::No;
  MsgAnswer a = answers.front();
  answers.pop_front();
  return a;
}

QString RecordingPrompts::ChooseFile(QWidget*, FileChoice kind) {
  chooserKinds.push_back(kind);
  if (files.empty()) return {};
  QString f = files.front();
  files.pop_front();
  return f;
}

QStringList RecordingPrompts::Texts() const {
  QStringList t;
  for (const auto& s : shown) t << s.text;
  return t;
}

std::uint64_t GoodCpu(char* vendor) {
  std::memcpy(vendor, "GenuineIntel ", 14);
  const std::uint64_t eax = 0x6A5;  // family 6, model A, stepping 5
  const std::uint64_t edx = (1u << 26) | (1u << 15) | 1u;
  return (edx << 32) | eax;
}

void DialogTest::SetUp() {
  static int serial = 0;
  dir = std::filesystem::temp_directory_path() /
        ("parvex_ui_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
  std::filesystem::create_directories(dir);
  Make();
}

void DialogTest::Make(DialogEnvironment env, bool waitForBanner) {
  if (dlg && dlg->Running) {
    dlg->OnStartStop();
    WaitIdle();
  }
  dlg.reset();
  TheStatusQueue().Clear();
  if (!env.prompts) env.prompts = &prompts;
  if (env.logFilePath.empty()) env.logFilePath = (dir / "parvex.log").string();
  if (!env.readCpu) env.readCpu = GoodCpu;
  if (!env.clockMs) env.clockMs = [this] { return clock; };
  dlg = std::make_unique<CParvexDlg>(env);
  dlg->OnInitDialog();
  dlg->show();
  dlg->activateWindow();
  if (waitForBanner) {
    QTest::qWaitForWindowActive(dlg.get(), 2000);
    ASSERT_TRUE(WaitFor([this] { return !dlg->LogLines().isEmpty(); }));
  }
}

void DialogTest::TearDown() {
  if (dlg && dlg->Running) {
    dlg->OnStartStop();
    WaitIdle();
  }
  dlg.reset();
  TheStatusQueue().Clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void DialogTest::Type(int id, const QString& text) {
  // setText rather than key clicks: disabled fields take part in the
  // exchange too, and keys do not reach them.
  Edit(id)->setText(text);
}

bool DialogTest::WaitFor(const std::function<bool()>& pred, int timeoutMs) { return QTest::qWaitFor(pred, timeoutMs); }

std::vector<std::string> DialogTest::LogFileLines() const {
  std::vector<std::string> lines;
  std::ifstream in(dir / "parvex.log");
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool DialogTest::LogHas(const QString& prefix) const {
  for (const QString& l : dlg->LogLines())
    if (l.startsWith(prefix)) return true;
  return false;
}

void DialogTest::OnNextModal(std::function<void(QWidget*)> fn) {
  QTimer::singleShot(10, [fn] {
    QWidget* w = QApplication::activeModalWidget();
    if (w != nullptr && w->isVisible())
      fn(w);
    else
      OnNextModal(fn);
  });
}

}  // namespace parvex::ui::test
