#pragma once
// The records window, a view of the card's records session: lists the records as the
// loader finds them, converts the ticked ones one after another, opens the preview, deletes
// the newest record, and carries the service keys. The card work is the session's jobs;
// the window keeps widgets, timers and dialogs.

#include <QDialog>
#include <QHash>
#include <QModelIndex>
#include <QPixmap>
#include <QSet>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/card.h"
#include "records/record.h"
#include "stream/records_session.h"
#include "track/track.h"
#include "ui/records_support.h"

class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

class TBatteryChartForm;

inline constexpr char kNoRecordsText[] = "No records.";
inline constexpr char kNoRecordsSelectedText[] = "No records selected!";
inline constexpr char kConversionInterruptedText[] = "Conversion interrupted!";
inline constexpr char kBatchDoneQuestion[] = "Done! Open directory with records?";
inline constexpr char kCloseProgramQuestion[] = "Close the records conversion programm?";
// Asked when the records list or the preview is closed (Escape, the close button) while a
// conversion runs.
inline constexpr char kInterruptQuestion[] = "Do you really want to interrupt\nthe conversion?";

class TRecListForm : public QDialog {
    Q_OBJECT

  public:
    explicit TRecListForm(QWidget* parent = nullptr);
    ~TRecListForm() override;

    // The card of the card window; set before the window is shown.
    void SetCard(tarvel::card::Card* card) {
        card_ = card;
        found_.reset();
    }
    // Instead of a card: records the rescue found, listed read-only (nothing that writes
    // the card is offered); set before the window is shown.
    void SetFoundRecords(tarvel::stream::FoundRecords found) {
        card_ = nullptr;
        found_ = std::move(found);
    }
    tarvel::card::Card* CardObject() const { return card_; }

    QListWidget* CheckListBox1;
    QPushButton* btnSelAll;
    QPushButton* btnSelInv;
    QPushButton* btnEraseLastRec;
    QPushButton* btnStartConv;
    QProgressBar* ProgressBar1;
    QProgressBar* ProgressBar2;
    QLabel* Label1;
    QLabel* Label2;
    QTimer* Timer1;
    QTimer* Timer2;

    std::string OutputDir;  // ends with '/' once chosen
    int32_t RecordIndex = 0;
    bool ConvRunning = false;
    bool SelectAllNext = true;
    int32_t ShiftAnchor = 0;

    // The records session of the card shown; none while the window is closed.
    tarvel::stream::RecordsSession* Session() const { return session_.get(); }
    // The session's descriptor list (Records): line i belongs to record i.
    const std::vector<tarvel::records::TRecord>& Records() const;
    // From the showing until every record is listed and the poll has seen the loader's end.
    bool Loading() const;
    bool ConversionThreadRunning() const { return session_ && session_->Conversion(); }
    bool Deleting() const { return session_ && session_->Deleting(); }
    void EnableListControls(bool on);
    bool ChooseOutputDir();

    TBatteryChartForm* BatteryChartForm() const { return batteryChart_; }
    // The thumbnail of record `index` as the list keeps it (null until it is there), and the
    // picture shown while the pointer rests on a line.
    QPixmap Thumbnail(int32_t index) const { return thumbnails_.value(index); }
    QLabel* ThumbnailPopup() const { return thumbPopup_; }
    // The text shown below the picture: where record `index` was first placed and how far it
    // went, once its track has been read (empty until then, and for a track that could not
    // be read).
    QString TrackTip(int32_t index) const { return trackTips_.value(index); }
    static QString TrackTipText(const tarvel::track::Track& track);
    // The size of a window never resized: every line of one height, at least 17 of them.
    static QSize DefaultSize();
    // Waits for every job that was let go of or reads or writes on its own (tests).
    void JoinWorkers();
    bool ThumbnailsDone() const { return session_ && session_->ThumbnailsDone(); }

    // Escape and the close button: during a conversion, only after the interrupt question.
    void reject() override;

  public slots:
    void btnSelAllClick();
    void btnSelInvClick();
    void btnStartConvClick();
    void btnEraseLastRecClick();
    void Timer1Timer();
    void Timer2Timer();
    void CheckListBox1DblClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormShow();
    void FormCloseQuery();
    void CloseSession();
    void Layout();
    void AppendRecord(int32_t index);
    void SetThumbnail(int32_t index, const tarvel::stream::PreviewPicture& picture);
    std::vector<bool> Checks() const;
    void EndBatch();
    void DeleteEnded(const tarvel::base::Outcome& outcome);
    bool ListKeyDown(QKeyEvent* key);
    void ShowBlockList();
    void ShowBatteryChart();
    void ShowTrack();
    void ExportBattery();
    void SavePosition();
    // The picture and the track text of the line under the pointer.
    void ShowLinePopups(const QPoint& viewportPos);
    void HideLinePopups();
    void ShowThumbnailPopup(const QModelIndex& index, const QPoint& viewportPos);
    void ShowTrackPopup();

    tarvel::card::Card* card_ = nullptr;
    std::optional<tarvel::stream::FoundRecords> found_;
    std::unique_ptr<tarvel::stream::RecordsSession> session_;
    // What the current session hands over; a closed window's session is heard no more.
    uint64_t generation_ = 0;
    bool closeAfterDelete_ = false;
    bool swallowRelease_ = false;
    QTimer* moveSettle_;
    QMenu* contextMenu_;
    TBatteryChartForm* batteryChart_;
    QHash<int32_t, QPixmap> thumbnails_;
    QLabel* thumbPopup_;
    QLabel* trackPopup_;
    // The line the pointer rests on, and where, while its popups show.
    int popupRow_ = -1;
    QPoint popupPos_;
    // Per record of the session: the track text, once read, and the reads under way.
    QHash<int32_t, QString> trackTips_;
    QSet<int32_t> trackReads_;
    // Last: destroyed first, so that the jobs end while the window still exists.
    tarvel::ui::WorkerRetirement retirement_;
};
