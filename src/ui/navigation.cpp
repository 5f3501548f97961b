#include "ui/navigation.h"

namespace tarvel::ui {
namespace {

class NoNavigation final : public Navigation {
  public:
    bool ShowCardChild(CardChild, card::Card&, std::function<void()>) override { return false; }
    bool ShowMarkingProgress(card::Card&, const card::MarkingPlan&,
                             std::function<void()>) override {
        return false;
    }
    void ShowPreview(stream::RecordsSession&, int32_t) override {}
    void ShowBlockList(stream::RecordsSession*, const records::TRecord*) override {}
    void ShowTrack(stream::RecordsSession&, int32_t, int32_t) override {}
    void PreviewShowsSlot(const stream::RecordsSession&, int32_t, int32_t) override {}
    void ForgetSession(const stream::RecordsSession*) override {}
    void HideMediaList() override {}
    void SetAutoOpen(bool) override {}
    void SetExitOnCardClose(bool) override {}
};

NoNavigation gNone;
Navigation* gNavigation = nullptr;

}  // namespace

void SetNavigation(Navigation* navigation) {
    gNavigation = navigation;
}

Navigation& Nav() {
    return gNavigation ? *gNavigation : gNone;
}

}  // namespace tarvel::ui
