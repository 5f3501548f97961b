#pragma once
// What every form shares: the program's font and showing a form modally without blocking
// the caller (the code after the modal form runs when it closes).

#include <functional>

class QDialog;
class QWidget;

// Font height -10 of the form descriptions: 10 pixels.
void ApplyFormFont(QWidget* form);

// Shows `form` application-modal and returns at once; `closed` runs once when it closes.
void ShowModal(QDialog* form, std::function<void()> closed = {});
// Shows `form` without waiting, taking input even while a modal window is up: it becomes a
// window of that modal window (and goes with it).
void ShowModeless(QDialog* form);
