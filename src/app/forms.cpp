#include "app/forms.h"

#include "app/form_support.h"
#include "app/mainunit.h"
#include "forms/blocklist_form.h"
#include "forms/cardmarking.h"
#include "forms/cardopunit.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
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
    RecListForm = new TRecListForm;
    CardMarkingProgress = new TCardMarkingProgress;
    SettingsForm = new TSettingsForm;
    RecPreviewForm = new TRecPreviewForm;
    BlockListForm = new TBlockListForm;
    ssList = new TssList;
    ShowRecListForm = [](std::function<void()> closed) {
        RecListForm->SetCard(CardOpForm->card());
        ShowModal(RecListForm, std::move(closed));
    };
}

void DestroyForms() {
    Delete(ssList);
    Delete(BlockListForm);
    Delete(RecPreviewForm);
    Delete(SettingsForm);
    Delete(CardMarkingProgress);
    Delete(RecListForm);
    Delete(CardMarkingForm);
    Delete(CardOpForm);
    Delete(RemovableDrivesSelectForm);
    ShowRecListForm = nullptr;
    ChangeCounter = 1;
}
