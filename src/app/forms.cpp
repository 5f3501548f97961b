#include "app/forms.h"

#include "app/mainunit.h"
#include "forms/blocklist_form.h"
#include "forms/cardmarking.h"
#include "forms/cardopunit.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "forms/settingsunit.h"
#include "forms/sslist.h"
#include "forms/track_form.h"
#include "ui/form_support.h"
#include "ui/navigation.h"

TRemovableDrivesSelectForm* RemovableDrivesSelectForm = nullptr;
TCardOpForm* CardOpForm = nullptr;
TCardMarkingForm* CardMarkingForm = nullptr;
TRecListForm* RecListForm = nullptr;
TCardMarkingProgress* CardMarkingProgress = nullptr;
TSettingsForm* SettingsForm = nullptr;
TRecPreviewForm* RecPreviewForm = nullptr;
TBlockListForm* BlockListForm = nullptr;
TssList* ssList = nullptr;
TTrackForm* TrackForm = nullptr;

namespace {

using tarvel::ui::CardChild;

// Which window follows which: the windows ask, the application shows.
class AppNavigation final : public tarvel::ui::Navigation {
  public:
    bool ShowCardChild(CardChild child, tarvel::card::Card& card,
                       std::function<void()> closed) override {
        switch (child) {
            case CardChild::Marking:
                if (!CardMarkingForm) {
                    return false;
                }
                CardMarkingForm->SetCard(&card);
                ShowModal(CardMarkingForm, std::move(closed));
                return true;
            case CardChild::Settings:
                if (!SettingsForm) {
                    return false;
                }
                SettingsForm->SetCard(&card);
                ShowModal(SettingsForm, std::move(closed));
                return true;
            case CardChild::Records:
                if (!RecListForm) {
                    return false;
                }
                RecListForm->SetCard(&card);
                ShowModal(RecListForm, std::move(closed));
                return true;
            case CardChild::ServiceSectorList:
                if (!ssList) {
                    return false;
                }
                ssList->SetCard(&card);
                ShowModal(ssList, std::move(closed));
                return true;
        }
        return false;
    }

    bool ShowMarkingProgress(tarvel::card::Card& card, const tarvel::card::MarkingPlan& plan,
                             std::function<void()> closed) override {
        if (!CardMarkingProgress) {
            return false;
        }
        CardMarkingProgress->SetCard(&card);
        CardMarkingProgress->Plan = plan;
        ShowModal(CardMarkingProgress, std::move(closed));
        return true;
    }

    void ShowPreview(tarvel::stream::RecordsSession& session, int32_t index) override {
        if (RecPreviewForm) {
            RecPreviewForm->Prepare(&session, index);
            ShowModal(RecPreviewForm);
        }
    }

    void ShowBlockList(tarvel::stream::RecordsSession* session,
                       const tarvel::records::TRecord* record) override {
        if (!BlockListForm) {
            return;
        }
        BlockListForm->ShowRecord(session, record);
        ShowModeless(BlockListForm);
    }

    void ShowTrack(tarvel::stream::RecordsSession& session, int32_t index, int32_t slot) override {
        if (!TrackForm) {
            return;
        }
        TrackForm->ShowRecord(&session, index, slot);
        ShowModeless(TrackForm);
    }

    void PreviewShowsSlot(const tarvel::stream::RecordsSession& session, int32_t index,
                          int32_t slot) override {
        if (TrackForm) {
            TrackForm->FollowSlot(&session, index, slot);
        }
    }

    void ForgetSession(const tarvel::stream::RecordsSession* session) override {
        if (TrackForm) {
            TrackForm->Forget(session);
        }
        if (BlockListForm) {
            BlockListForm->Forget(session);
        }
        if (RecPreviewForm) {
            RecPreviewForm->Forget(session);
        }
    }

    void HideMediaList() override {
        if (RemovableDrivesSelectForm) {
            RemovableDrivesSelectForm->hide();
        }
    }
    void SetAutoOpen(bool on) override {
        if (RemovableDrivesSelectForm) {
            RemovableDrivesSelectForm->AutoOpen = on;
        }
    }
    void SetExitOnCardClose(bool on) override {
        if (RemovableDrivesSelectForm) {
            RemovableDrivesSelectForm->ExitOnCardClose = on;
        }
    }
};

AppNavigation gNavigation;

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
    // Last, so that it goes first: it may have become a window of another form.
    TrackForm = new TTrackForm;
    tarvel::ui::SetNavigation(&gNavigation);
}

void DestroyForms() {
    tarvel::ui::SetNavigation(nullptr);
    Delete(TrackForm);
    Delete(ssList);
    Delete(BlockListForm);
    Delete(RecPreviewForm);
    Delete(SettingsForm);
    Delete(CardMarkingProgress);
    Delete(RecListForm);
    Delete(CardMarkingForm);
    Delete(CardOpForm);
    Delete(RemovableDrivesSelectForm);
    ChangeCounter = 1;
}
