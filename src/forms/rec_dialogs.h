#pragma once
// The records windows' messages go through the program's dialog interface (app/dialogs.h);
// the output directory dialog is added here, answered the same way in tests.

#include <QString>
#include <QStringList>

#include <optional>

#include "card/card.h"

class QWidget;

namespace tarvel::forms {

void ShowMessage(card::DialogKind kind, const QString& text);
bool AskYesNo(card::DialogKind kind, const QString& text);

// The directory selection dialog (folder creation allowed) starting at `start`; nothing
// when the user cancels.
std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start);

// Tests, with the dialog interface answering: the next directory dialogs take these
// answers in turn (nothing: cancel; cancel too when none is queued), and record the
// directory each one started at.
void SetNextDirectory(std::optional<QString> answer);
const QStringList& DirectoryStarts();
void ClearDirectoryAnswers();

}  // namespace tarvel::forms
