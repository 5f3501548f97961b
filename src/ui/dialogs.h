#pragma once
// The one dialog seam of the windows: every message, file-open and directory dialog goes
// through here, so that tests can answer them. With answering on, nothing is shown: each
// message dialog is recorded and takes the next queued answer (or OK / No when none is
// queued), a file dialog (open or save) the next queued name (or cancel), a directory dialog
// the next queued directory (or cancel), recording where it started.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <optional>

#include "card/card.h"

class QWidget;

namespace Dialogs {

enum class Kind { Warning, Error, Information, Confirmation, Plain };
enum class Buttons { Ok, YesNo };

struct Shown {
    Kind kind;
    Buttons buttons;
    QString text;
};

// The dialog kind that shows a core operation's message.
Kind KindOf(tarvel::card::DialogKind kind);
// A modal message dialog of the kind with the buttons; returns QMessageBox::Ok, Yes or No.
QMessageBox::StandardButton MessageDlg(const QString& text, Kind kind, Buttons buttons);
// A plain message box with one OK button (media errors and the service dumps).
void ShowMessage(const QString& text);
// A core operation's message with one OK button, as the dialog kind it names.
void ShowMessage(tarvel::card::DialogKind kind, const QString& text);
// A question with Yes and No; true on Yes.
bool AskYesNo(tarvel::card::DialogKind kind, const QString& text);
// The file-open dialog; an empty result means the user cancelled.
QString GetOpenFileName(QWidget* parent, const QString& caption, const QStringList& filters);
// The file-save dialog starting at `start` (a directory, or a path with a proposed name),
// asking before an existing file is replaced. `*filter` is the index of the filter shown
// first and becomes the one the user left selected. An empty result means the user cancelled.
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& start,
                        const QStringList& filters, int* filter);
// The directory selection dialog (folder creation allowed) starting at `start`; nothing when
// the user cancels.
std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start);

// Tests: answer instead of showing.
void setAnswering(bool on);
bool answering();
void setNextAnswer(QMessageBox::StandardButton answer);
void setNextFileName(const QString& path);
// Nothing: the directory dialog is cancelled.
void setNextDirectory(std::optional<QString> answer);
const QList<Shown>& shown();
QString lastText();
// Where each directory dialog started.
const QStringList& directoryStarts();
// Forgets what was shown and every queued answer.
void clearShown();

}  // namespace Dialogs
