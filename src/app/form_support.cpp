#include "app/form_support.h"

#include <QDialog>
#include <QFont>
#include <QGuiApplication>

void ApplyFormFont(QWidget* form) {
    QFont font = form->font();
    font.setPixelSize(11);
    form->setFont(font);
}

void ShowModal(QDialog* form, std::function<void()> closed) {
    form->setWindowModality(Qt::ApplicationModal);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(form, &QDialog::finished, form, [connection, closed](int) {
        QObject::disconnect(*connection);
        if (closed) {
            closed();
        }
    });
    form->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        form->raise();
    }
    form->activateWindow();
}
