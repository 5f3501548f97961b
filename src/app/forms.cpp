#include "app/forms.h"

#include "app/mainunit.h"
#include "forms/cardmarking.h"
#include "forms/cardopunit.h"
#include "forms/settingsunit.h"
#include "forms/sslist.h"

TRemovableDrivesSelectForm* RemovableDrivesSelectForm = nullptr;
TCardOpForm* CardOpForm = nullptr;
TCardMarkingForm* CardMarkingForm = nullptr;
TRecListForm* RecListForm = nullptr;
TCardMarkingProgress* CardMarkingProgress = nullptr;
TSettingsForm* SettingsForm = nullptr;
TRecPreviewForm* RecPreviewForm = nullptr;
TBlockListForm* BlockListForm = nullptr;
TssList* ssList = nullptr;

std::function<void(std::function<void()> closed)> ShowRecListForm;

namespace {
template <typename T>
void Delete(T*& form) {
    delete form;
    form = nullptr;
}
}  // namespace

void CreateForms() {
    RemovableDrivesSelectForm = new TRemovableDrivesSelectForm;
    CardOpForm = new TCardOpForm;
    CardMarkingForm = new TCardMarkingForm;
    CardMarkingProgress = new TCardMarkingProgress;
    SettingsForm = new TSettingsForm;
    ssList = new TssList;
}

void DestroyForms() {
    Delete(ssList);
    Delete(SettingsForm);
    Delete(CardMarkingProgress);
    Delete(CardMarkingForm);
    Delete(CardOpForm);
    Delete(RemovableDrivesSelectForm);
    ShowRecListForm = nullptr;
    ChangeCounter = 1;
}
