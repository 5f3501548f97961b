#include "ui/dialogs.h"

#include <QFileDialog>
#include <QQueue>

#include <algorithm>

namespace Dialogs {
namespace {

bool answeringOn = false;
QQueue<QMessageBox::StandardButton> answers;
QQueue<QString> fileNames;
QQueue<std::optional<QString>> directories;
QStringList starts;
QList<Shown> record;

QMessageBox::Icon IconOf(Kind kind) {
    switch (kind) {
        case Kind::Warning:
            return QMessageBox::Warning;
        case Kind::Error:
            return QMessageBox::Critical;
        case Kind::Information:
            return QMessageBox::Information;
        case Kind::Confirmation:
            return QMessageBox::Question;
        case Kind::Plain:
            break;
    }
    return QMessageBox::NoIcon;
}

QString TitleOf(Kind kind) {
    switch (kind) {
        case Kind::Warning:
            return QStringLiteral("Warning");
        case Kind::Error:
            return QStringLiteral("Error");
        case Kind::Information:
            return QStringLiteral("Information");
        case Kind::Confirmation:
            return QStringLiteral("Confirm");
        case Kind::Plain:
            break;
    }
    return QStringLiteral("Tarvel");
}

}  // namespace

QMessageBox::StandardButton MessageDlg(const QString& text, Kind kind, Buttons buttons) {
    if (answeringOn) {
        record.append({kind, buttons, text});
        QMessageBox::StandardButton answer =
            buttons == Buttons::Ok ? QMessageBox::Ok : QMessageBox::No;
        if (!answers.isEmpty()) {
            answer = answers.dequeue();
        }
        return answer;
    }
    QMessageBox box(IconOf(kind), TitleOf(kind), text,
                    buttons == Buttons::Ok ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowMessage(const QString& text) {
    MessageDlg(text, Kind::Plain, Buttons::Ok);
}

void ShowMessage(tarvel::card::DialogKind kind, const QString& text) {
    MessageDlg(text, KindOf(kind), Buttons::Ok);
}

bool AskYesNo(tarvel::card::DialogKind kind, const QString& text) {
    return MessageDlg(text, KindOf(kind), Buttons::YesNo) == QMessageBox::Yes;
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QStringList& filters) {
    if (answeringOn) {
        return fileNames.isEmpty() ? QString() : fileNames.dequeue();
    }
    QFileDialog dialog(parent, caption);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& start,
                        const QStringList& filters, int* filter) {
    if (answeringOn) {
        return fileNames.isEmpty() ? QString() : fileNames.dequeue();
    }
    QFileDialog dialog(parent, caption);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    if (filter && *filter >= 0 && *filter < filters.size()) {
        dialog.selectNameFilter(filters.at(*filter));
    }
    if (!start.isEmpty()) {
        dialog.selectFile(start);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    if (filter) {
        *filter = std::max(0, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())));
    }
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) {
    if (answeringOn) {
        starts.append(start);
        return directories.isEmpty() ? std::nullopt : directories.dequeue();
    }
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!start.isEmpty()) {
        dialog.setDirectory(start);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

void setAnswering(bool on) {
    answeringOn = on;
}
bool answering() {
    return answeringOn;
}
void setNextAnswer(QMessageBox::StandardButton answer) {
    answers.enqueue(answer);
}
void setNextFileName(const QString& path) {
    fileNames.enqueue(path);
}
void setNextDirectory(std::optional<QString> answer) {
    directories.enqueue(std::move(answer));
}
const QStringList& directoryStarts() {
    return starts;
}
const QList<Shown>& shown() {
    return record;
}
QString lastText() {
    return record.isEmpty() ? QString() : record.constLast().text;
}
void clearShown() {
    record.clear();
    answers.clear();
    fileNames.clear();
    directories.clear();
    starts.clear();
}

Kind KindOf(tarvel::card::DialogKind kind) {
    switch (kind) {
        case tarvel::card::DialogKind::Information:
            return Kind::Information;
        case tarvel::card::DialogKind::Warning:
            return Kind::Warning;
        case tarvel::card::DialogKind::Error:
            return Kind::Error;
        case tarvel::card::DialogKind::Plain:
            break;
    }
    return Kind::Plain;
}

}  // namespace Dialogs
