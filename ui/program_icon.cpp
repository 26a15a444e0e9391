// Paints the program icon at the sizes window managers ask for.
#include "ui/program_icon.hpp"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace parvex::ui {

namespace {
QPixmap Paint(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1f, 0x3a, 0x5f));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0, 0, size, size), size / 8.0, size / 8.0);
  // A few struck cells of a sieve row behind the letter.
  p.setBrush(QColor(0x4f, 0x7c, 0xac));
  const int cells = 4;
  const double cell = size / double(cells);
  for (int r = 0; r < cells; ++r)
    for (int c = 0; c < cells; ++c)
      if ((r + 2 * c) % 3 == 0) p.drawRect(QRectF(c * cell + 1, r * cell + 1, cell - 2, cell - 2));
  QFont f;
  f.setBold(true);
  f.setPixelSize(size * 3 / 4);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("P"));
  return pm;
}
}  // namespace

const QIcon& ProgramIcon() {
  static const QIcon icon = [] {
    QIcon i;
    for (int s : {16, 24, 32, 48, 64}) i.addPixmap(Paint(s));
    return i;
  }();
  return icon;
}

}  // namespace parvex::ui
