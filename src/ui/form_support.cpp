#include "ui/form_support.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>

QString OutcomeText(const tarvel::base::Outcome& outcome) {
    QString text = QString::fromStdString(outcome.message);
    if (!outcome.Ok() && !outcome.detail.empty()) {
        text += "\n\n" + QString::fromStdString(outcome.detail);
    }
    return text;
}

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

void ShowModeless(QDialog* form) {
    // A modal window blocks every window but its own: the form joins it.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != form && form->parentWidget() != modal) {
        form->setParent(modal, form->windowFlags() | Qt::Window);
    }
    form->setWindowModality(Qt::NonModal);
    form->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        form->raise();
    }
    form->activateWindow();
}
