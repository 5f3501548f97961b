#include "ui/window_pos.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

QSize ScreenSize(QWidget* form) {
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(1024, 768);
}

int ClampAxis(int value, int window, int screen) {
    if (value < 0) {
        value = 0;
    }
    if (value + window > screen) {
        value = screen - window;
    }
    return value;
}

}  // namespace

QPoint ClampWindowPos(QPoint stored, QSize window, QSize screen) {
    return {ClampAxis(stored.x(), window.width(), screen.width()),
            ClampAxis(stored.y(), window.height(), screen.height())};
}

QPoint LoadWindowPos(QWidget* form, const char* xName, const char* yName) {
    const QSize screen = ScreenSize(form);
    const QSize window = form->frameGeometry().size();
    QPoint pos((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
    QSettings settings(QStringLiteral("ORN-5"), QStringLiteral("Tarvel"));
    if (settings.status() != QSettings::NoError) {
        return pos;
    }
    bool okX = false;
    bool okY = false;
    const int x = settings.value(xName).toInt(&okX);
    const int y = settings.value(yName).toInt(&okY);
    const QPoint clamped = ClampWindowPos({x, y}, window, screen);
    if (okX) {
        pos.setX(clamped.x());
    } else {
        settings.setValue(xName, pos.x());
    }
    if (okY) {
        pos.setY(clamped.y());
    } else {
        settings.setValue(yName, pos.y());
    }
    return pos;
}

void SaveWindowPos(QWidget* form, const char* xName, const char* yName) {
    QSettings settings(QStringLiteral("ORN-5"), QStringLiteral("Tarvel"));
    const QRect outer = form->frameGeometry();
    if (settings.contains(xName)) {
        settings.setValue(xName, outer.left());
    }
    if (settings.contains(yName)) {
        settings.setValue(yName, outer.top());
    }
}
