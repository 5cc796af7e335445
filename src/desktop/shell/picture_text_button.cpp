/*
 * Draws the button's picture through the base class, then the caption twice, a black shadow first
 * and the coloured text over it, so the order of the two passes matters.
 */
#include "desktop/shell/picture_text_button.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace {
constexpr int kFontSize = 17;
constexpr double kTextDrop = 5.25;  // the text point sits this far below the centre
}  // namespace

KAZEPictureTextButton::KAZEPictureTextButton(std::u16string text) : caption(std::move(text)) {
    // The caption is only painted, so a screen reader needs this name. It is read from the member
    // because the parameter has been moved from.
    setAccessibleName(QString::fromStdU16String(caption));
}

void KAZEPictureTextButton::UI_Draw(QPainter& painter) const {
    UI_PictureButton::UI_Draw(painter);
    const QRectF r = rect();
    const QPointF centre(r.left() + r.width() * 0.5, r.top() + r.height() * 0.5);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontSize);
    painter.setFont(font);
    const QString text = QString::fromStdU16String(caption);
    // Centred on the point: the point is the baseline's middle.
    const double halfWidth = QFontMetricsF(font).horizontalAdvance(text) * 0.5;
    auto drawAt = [&](QPointF point, QColor colour) {
        painter.setPen(colour);
        painter.drawText(QPointF(point.x() - halfWidth, point.y()), text);
    };
    // In a 100 x 40 button the text's baseline is at 25.25 and the shadow's at 26.25, one unit
    // right.
    drawAt(centre + QPointF(1, 1 + kTextDrop), QColor::fromRgbF(0, 0, 0, 1));
    const bool disabled = (GetControlState() & mrkui::controls::UI_PictureSupplyMessage::kDisabled) != 0;
    drawAt(centre + QPointF(0, kTextDrop),
           disabled ? QColor::fromRgbF(0.5, 0.5, 0.5, 1) : QColor::fromRgbF(1, 1, 1, 1));
}
