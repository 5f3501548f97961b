#pragma once
// The recording settings window.

#include <QDialog>

class TSettingsForm : public QDialog {
  public:
    TSettingsForm();
};
