#include "forms/rec_dialogs.h"

#include <QFileDialog>
#include <QQueue>

#include "app/dialogs.h"

namespace tarvel::forms {

namespace {

QQueue<std::optional<QString>> directoryAnswers;
QStringList directoryStarts;

}  // namespace

void ShowMessage(card::DialogKind kind, const QString& text) {
    Dialogs::MessageDlg(text, Dialogs::KindOf(kind), Dialogs::Buttons::Ok);
}

bool AskYesNo(card::DialogKind kind, const QString& text) {
    return Dialogs::MessageDlg(text, Dialogs::KindOf(kind), Dialogs::Buttons::YesNo) ==
           QMessageBox::Yes;
}

std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) {
    if (Dialogs::answering()) {
        directoryStarts.append(start);
        return directoryAnswers.isEmpty() ? std::nullopt : directoryAnswers.dequeue();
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

void SetNextDirectory(std::optional<QString> answer) {
    directoryAnswers.enqueue(std::move(answer));
}

const QStringList& DirectoryStarts() {
    return directoryStarts;
}

void ClearDirectoryAnswers() {
    directoryAnswers.clear();
    directoryStarts.clear();
}

}  // namespace tarvel::forms
