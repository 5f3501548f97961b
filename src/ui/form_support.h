#pragma once
// What every form shares: the program's font and showing a form modally without blocking
// the caller (the code after the modal form runs when it closes).

#include <QString>
#include <functional>

#include "base/outcome.h"

class QDialog;
class QWidget;

// The text a window shows for how card work ended: the fixed text, and for a failure the
// reason below it where there is one ("the card's service sector was changed by another
// program ...", the system's error).
QString OutcomeText(const tarvel::base::Outcome& outcome);

// Font height -10 of the form descriptions: 10 pixels.
void ApplyFormFont(QWidget* form);

// Shows `form` application-modal and returns at once; `closed` runs once when it closes.
void ShowModal(QDialog* form, std::function<void()> closed = {});
// Shows `form` without waiting, taking input even while a modal window is up: it becomes a
// window of that modal window (and goes with it).
void ShowModeless(QDialog* form);
