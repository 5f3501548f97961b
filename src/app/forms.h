#pragma once
// The program's windows, created once at start-up in this order and reached through one
// program-wide reference each, named like the form.

#include <functional>

class TRemovableDrivesSelectForm;
class TCardOpForm;
class TCardMarkingForm;
class TRecListForm;
class TCardMarkingProgress;
class TSettingsForm;
class TRecPreviewForm;
class TBlockListForm;
class TssList;

extern TRemovableDrivesSelectForm* RemovableDrivesSelectForm;
extern TCardOpForm* CardOpForm;
extern TCardMarkingForm* CardMarkingForm;
extern TRecListForm* RecListForm;
extern TCardMarkingProgress* CardMarkingProgress;
extern TSettingsForm* SettingsForm;
extern TRecPreviewForm* RecPreviewForm;
extern TBlockListForm* BlockListForm;
extern TssList* ssList;

// Shows the records list modally over the card window and calls `closed` when it has
// closed. Set by whoever creates RecListForm; without it the card window's "Open records"
// does nothing but say that the records list is missing.
extern std::function<void(std::function<void()> closed)> ShowRecListForm;

// Creates every form in the order above; DestroyForms deletes them in reverse order and
// resets the references.
void CreateForms();
void DestroyForms();
