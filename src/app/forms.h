#pragma once
// The program's windows, created once at start-up in this order and reached through one
// program-wide reference each, named like the form. The application is the windows'
// navigation (ui/navigation.h): the windows never reach these references themselves.

class TRemovableDrivesSelectForm;
class TCardOpForm;
class TCardMarkingForm;
class TRecListForm;
class TCardMarkingProgress;
class TSettingsForm;
class TRecPreviewForm;
class TBlockListForm;
class TssList;
class TTrackForm;

extern TRemovableDrivesSelectForm* RemovableDrivesSelectForm;
extern TCardOpForm* CardOpForm;
extern TCardMarkingForm* CardMarkingForm;
extern TRecListForm* RecListForm;
extern TCardMarkingProgress* CardMarkingProgress;
extern TSettingsForm* SettingsForm;
extern TRecPreviewForm* RecPreviewForm;
extern TBlockListForm* BlockListForm;
extern TssList* ssList;
extern TTrackForm* TrackForm;

// Creates every form in the order above and makes the application the windows' navigation;
// DestroyForms deletes them in reverse order and resets the references.
void CreateForms();
void DestroyForms();
