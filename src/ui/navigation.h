#pragma once
// What the windows ask of the application: the next window to show, and the media list's two
// switches. The application, which holds the program-wide form references and the media list,
// implements it and sets it at start-up; no window reaches the application otherwise. Without
// one (a window tested alone) nothing further is shown and the switches go nowhere.

#include <cstdint>
#include <functional>

namespace tarvel::card {
class Card;
struct MarkingPlan;
}  // namespace tarvel::card
namespace tarvel::records {
struct TRecord;
}
namespace tarvel::stream {
class RecordsSession;
}

namespace tarvel::ui {

// The card window's modal children.
enum class CardChild { Marking, Settings, Records, ServiceSectorList };

class Navigation {
  public:
    virtual ~Navigation() = default;

    // Shows `child` modally for `card`; `closed` runs once it has closed. False (and `closed`
    // never runs) when the program has no such window.
    virtual bool ShowCardChild(CardChild child, card::Card& card, std::function<void()> closed) = 0;
    // The marking's progress window, marking `plan` out on `card`.
    virtual bool ShowMarkingProgress(card::Card& card, const card::MarkingPlan& plan,
                                     std::function<void()> closed) = 0;
    // The records list's children: the preview of record `index` of `session` (modal), and
    // the block list of `record` (nullptr: empty), shown without waiting.
    virtual void ShowPreview(stream::RecordsSession& session, int32_t index) = 0;
    virtual void ShowBlockList(stream::RecordsSession* session, const records::TRecord* record) = 0;
    // The track window of record `index` of `session`, shown without waiting, with slot
    // `slot` of the record marked (-1: none).
    virtual void ShowTrack(stream::RecordsSession& session, int32_t index, int32_t slot) = 0;
    // The preview shows slot `slot` of record `index` of `session`: a track window of that
    // record marks it.
    virtual void PreviewShowsSlot(const stream::RecordsSession& session, int32_t index,
                                  int32_t slot) = 0;
    // `session` is going: no window holds on to it any more.
    virtual void ForgetSession(const stream::RecordsSession* session) = 0;

    // The card window is up in place of the media list.
    virtual void HideMediaList() = 0;
    // AutoOpen: the media list opens the only FAT32 card by itself.
    virtual void SetAutoOpen(bool on) = 0;
    // ExitOnCardClose: closing the card window ends the program.
    virtual void SetExitOnCardClose(bool on) = 0;
};

void SetNavigation(Navigation* navigation);
// The application's navigation, or one that does nothing.
Navigation& Nav();

}  // namespace tarvel::ui
