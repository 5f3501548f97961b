#pragma once
// Every message dialog of the windows goes through here, so that tests can answer them:
// with answering on, nothing is shown, each dialog is recorded and takes the next queued
// answer (or OK / No when none is queued).

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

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
// The file-open dialog; an empty result means the user cancelled.
QString GetOpenFileName(QWidget* parent, const QString& caption, const QStringList& filters);

// Tests: answer instead of showing.
void setAnswering(bool on);
bool answering();
void setNextAnswer(QMessageBox::StandardButton answer);
void setNextFileName(const QString& path);
const QList<Shown>& shown();
QString lastText();
void clearShown();

}  // namespace Dialogs
