/*
 * Paints the button symbols at run time: a white ring, then a dot, a triangle or two bars inside
 * it, chosen by name. buttonIcon repeats the same 28-unit drawing at three pixel densities and
 * gathers the results in one QIcon, from which Qt picks the one that suits the screen.
 */
#include "app/shell/button-icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quillvane::app {
namespace {

QPixmap draw(const QString& designedName, int size, qreal ratio) {
  QPixmap pixmap(QSize(size, size) * ratio);
  // Set before the painter opens, so that coordinates stay logical: size 28 at ratio 2 has 56
  // pixels a side but is drawn as 28.
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame(1, 1, size - 2, size - 2);
  painter.setPen(QPen(Qt::white, size / 12.0));
  painter.drawEllipse(frame);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  const QPointF c = frame.center();
  const qreal r = size / 4.0;
  if (designedName == QLatin1String("record.circle.fill")) {
    painter.drawEllipse(c, r, r);
  } else if (designedName == QLatin1String("play.circle.fill")) {
    QPainterPath triangle;
    triangle.moveTo(c.x() - r * 0.7, c.y() - r);
    triangle.lineTo(c.x() + r, c.y());
    triangle.lineTo(c.x() - r * 0.7, c.y() + r);
    triangle.closeSubpath();
    painter.drawPath(triangle);
  } else {
    // Names not matched above end here too. At size 28 the bars span x 8.4 to 12.25 and 15.75 to
    // 19.6, even about the centre at 14.
    painter.drawRect(QRectF(c.x() - r * 0.8, c.y() - r, r * 0.55, 2 * r));
    painter.drawRect(QRectF(c.x() + r * 0.25, c.y() - r, r * 0.55, 2 * r));
  }
  return pixmap;
}

}  // namespace

QIcon buttonIcon(const QString& designedName) {
  QIcon icon;
  for (qreal ratio : {1.0, 2.0, 3.0}) {
    QPixmap pixmap = draw(designedName, 28, ratio);
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);  // the button's opacity shows the state
  }
  return icon;
}

}  // namespace quillvane::app
