// Test entry of the widget tests: one application object (the program's own,
// so the process runs with the same locale), then GoogleTest. The offscreen
// platform is the default so that test discovery runs without a display; its
// notice that it cannot pass size hints to a window manager is dropped.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstdlib>

#include "ui/parvex_app.hpp"

namespace {
QtMessageHandler gDefaultHandler = nullptr;

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  gDefaultHandler(type, context, text);
}
}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  gDefaultHandler = qInstallMessageHandler(FilterMessages);
  parvex::ui::CParvexApp app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
