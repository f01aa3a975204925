// Draws the program's icon at every size it ships in: kestrova-<size>.png in the directory
// given as the only argument. Build and run the target kestrova_draw_icons to redraw them.
//
// A receipt on a teal tile: white paper with a torn edge, a few grey lines and the total
// in orange.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    // The tile.
    const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
    QLinearGradient tileFill(tile.topLeft(), tile.bottomRight());
    tileFill.setColorAt(0.0, QColor(0x14, 0x9c, 0xa8));
    tileFill.setColorAt(1.0, QColor(0x0b, 0x4f, 0x5c));
    p.setPen(Qt::NoPen);
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);

    // The receipt, with a zigzag bottom edge.
    const qreal left = s * 0.27, right = s * 0.73, top = s * 0.16, bottom = s * 0.80;
    const int teeth = size >= 48 ? 6 : (size >= 32 ? 4 : 3);
    const qreal tooth = (right - left) / teeth;
    const qreal depth = s * (size >= 32 ? 0.05 : 0.07);
    QPainterPath paper;
    paper.moveTo(left, top);
    paper.lineTo(right, top);
    paper.lineTo(right, bottom);
    for (int i = teeth; i > 0; --i) {
        paper.lineTo(left + tooth * (i - 0.5), bottom - depth);
        paper.lineTo(left + tooth * (i - 1), bottom);
    }
    paper.closeSubpath();
    if (size >= 32) {
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawPath(paper.translated(s * 0.015, s * 0.025));
    }
    p.setBrush(QColor(0xfd, 0xfd, 0xfb));
    p.drawPath(paper);

    // Lines of text and the total.
    const qreal lineLeft = left + s * 0.07, lineHeight = s * (size >= 32 ? 0.045 : 0.07);
    const qreal radius = lineHeight / 2;
    p.setBrush(QColor(0x94, 0xa3, 0xb8));
    if (size >= 32) {
        p.drawRoundedRect(QRectF(lineLeft, top + s * 0.09, s * 0.32, lineHeight), radius, radius);
        p.drawRoundedRect(QRectF(lineLeft, top + s * 0.18, s * 0.22, lineHeight), radius, radius);
        p.drawRoundedRect(QRectF(lineLeft, top + s * 0.27, s * 0.28, lineHeight), radius, radius);
    } else {
        p.drawRoundedRect(QRectF(lineLeft, top + s * 0.12, s * 0.32, lineHeight), radius, radius);
        p.drawRoundedRect(QRectF(lineLeft, top + s * 0.26, s * 0.24, lineHeight), radius, radius);
    }
    p.setBrush(QColor(0xf9, 0x73, 0x16));
    p.drawRoundedRect(QRectF(lineLeft, top + s * 0.40, s * 0.32, lineHeight * 1.6), radius, radius);
    p.end();
    return image;
}

}  // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QString path = out.filePath(QString("kestrova-%1.png").arg(size));
        if (!drawIcon(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
