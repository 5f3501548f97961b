#pragma once
// Where each window was last placed, kept in QSettings("ORN-5", "Tarvel") under the value
// names the windows pass ("Wnd1XPos", "Wnd1YPos", ...).

#include <QPoint>
#include <QSize>

class QWidget;

// The stored place brought onto a screen of `screen` size: negative values become 0, and a
// window that would leave the right or bottom edge ends at it.
QPoint ClampWindowPos(QPoint stored, QSize window, QSize screen);

// The position to move `form` to: the stored one, clamped, or the centre of the screen
// (which is then stored as the start value).
QPoint LoadWindowPos(QWidget* form, const char* xName, const char* yName);
// Stores the form's outer top-left corner in the two values, each only if it exists.
void SaveWindowPos(QWidget* form, const char* xName, const char* yName);
