#include "ui/status_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

using tarvel::card::StatusIcon;

namespace {

void DrawStar(QPainter& p) {
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? 7.0 : 2.9;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(7.5 + r * std::cos(a), 7.9 + r * std::sin(a));
    }
    p.setPen(QPen(QColor(150, 100, 0), 1));
    p.setBrush(QColor(255, 200, 0));
    p.drawPolygon(star);
}

void DrawOsd(QPainter& p) {
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(60, 110, 170));
    p.drawRect(QRectF(0.5, 2.5, 14, 10));
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPointF(2.5, 5.5), QPointF(7.5, 5.5));
    p.drawLine(QPointF(2.5, 9.5), QPointF(12.5, 9.5));
}

void DrawRing(QPainter& p) {
    p.setPen(QPen(QColor(0, 120, 0), 2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(2, 2, 11, 11), 100 * 16, 290 * 16);
    QPolygonF head;
    head << QPointF(7, 0) << QPointF(11, 2.5) << QPointF(7, 5.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 120, 0));
    p.drawPolygon(head);
}

void DrawWall(QPainter& p) {
    p.setPen(QPen(QColor(90, 40, 20), 1));
    p.setBrush(QColor(190, 80, 40));
    for (int row = 0; row < 4; ++row) {
        const double y = 1.5 + row * 3.5;
        const double shift = (row % 2) ? 3.5 : 0.0;
        for (double x = -3.5 + shift; x < 15; x += 7) {
            p.drawRect(QRectF(std::max(0.5, x), y, std::min(7.0, 14.5 - std::max(0.5, x)), 3));
        }
    }
}

void DrawMic(QPainter& p) {
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(110, 110, 120));
    p.drawRoundedRect(QRectF(5, 0.5, 5, 8), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3, 3, 9, 8), 180 * 16, 180 * 16);
    p.drawLine(QPointF(7.5, 11), QPointF(7.5, 13.5));
    p.drawLine(QPointF(4.5, 13.5), QPointF(10.5, 13.5));
}

void DrawClock(QPainter& p) {
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(0.5, 0.5, 14, 14));
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.drawLine(QPointF(7.5, 7.5), QPointF(7.5, 3));
    p.drawLine(QPointF(7.5, 7.5), QPointF(11, 9));
}

void DrawWarning(QPainter& p) {
    QPolygonF triangle;
    triangle << QPointF(7.5, 0.5) << QPointF(14.5, 14) << QPointF(0.5, 14);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(255, 210, 0));
    p.drawPolygon(triangle);
    p.setPen(QPen(Qt::black, 1.6));
    p.drawLine(QPointF(7.5, 5), QPointF(7.5, 9.5));
    p.drawPoint(QPointF(7.5, 12));
}

}  // namespace

QPixmap StatusIconPixmap(StatusIcon icon, const QColor& background) {
    QPixmap pixmap(kStatusIconSize, kStatusIconSize);
    pixmap.fill(background);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
        case StatusIcon::Star:
            DrawStar(p);
            break;
        case StatusIcon::Empty:
            break;
        case StatusIcon::Osd:
            DrawOsd(p);
            break;
        case StatusIcon::Ring:
            DrawRing(p);
            break;
        case StatusIcon::Wall:
            DrawWall(p);
            break;
        case StatusIcon::Mic:
            DrawMic(p);
            break;
        case StatusIcon::Clock:
            DrawClock(p);
            break;
        case StatusIcon::Warning:
            DrawWarning(p);
            break;
    }
    return pixmap;
}
