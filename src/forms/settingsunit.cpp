#include "forms/settingsunit.h"

#include "app/form_support.h"

TSettingsForm::TSettingsForm() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("Recording settings"));
}
