#pragma once
// The records window: lists the card's records as the loader finds them, converts the
// ticked ones one after another, opens the preview, deletes the newest record, and carries
// the service keys.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "forms/records_support.h"
#include "records/conversion_batch.h"
#include "records/rec_list_load.h"
#include "records/record.h"
#include "stream/movie_conv.h"
#include "stream/thumbnails.h"

class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

class TRecPreviewForm;
class TBlockListForm;
class TBatteryChartForm;

inline constexpr char kNoRecordsText[] = "No records.";
inline constexpr char kNoRecordsSelectedText[] = "No records selected!";
inline constexpr char kConversionInterruptedText[] = "Conversion interrupted!";
inline constexpr char kBatchDoneQuestion[] = "Done! Open directory with records?";
inline constexpr char kCloseProgramQuestion[] = "Close the records conversion programm?";

class TRecListForm : public QDialog {
    Q_OBJECT

  public:
    explicit TRecListForm(QWidget* parent = nullptr);
    ~TRecListForm() override;

    // The card of the card window; set before the window is shown.
    void SetCard(tarvel::card::Card* card) { card_ = card; }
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

    std::vector<tarvel::records::TRecord> Records;
    std::string OutputDir;  // ends with '/' once chosen
    int32_t RecordIndex = 0;
    bool ConvRunning = false;
    bool SelectAllNext = true;
    int32_t ShiftAnchor = 0;
    tarvel::records::ConversionBatch Batch;

    bool Loading() const { return loader_ != nullptr; }
    bool ConversionThreadRunning() const { return conv_ != nullptr; }
    void EnableListControls(bool on);
    bool ChooseOutputDir();

    TBatteryChartForm* BatteryChartForm() const { return batteryChart_; }
    // Ends every worker and waits for them (tests).
    void JoinWorkers() { retirement_.JoinAll(); }
    bool ThumbnailsDone() const { return thumbnails_ && thumbnails_->Finished(); }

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
    void Layout();
    void AppendRecord(uint64_t generation, tarvel::records::TRecord record,
                      const std::string& line);
    void StartThumbnails();
    void SetThumbnail(uint64_t generation, int32_t index, const QImage& image);
    std::vector<bool> Checks() const;
    std::vector<int32_t> SlotCounts() const;
    void EndBatch();
    bool ListKeyDown(QKeyEvent* key);
    void ShowBlockList();
    void ShowBatteryChart();
    void ExportBattery();
    void SavePosition();

    tarvel::card::Card* card_ = nullptr;
    std::unique_ptr<tarvel::records::RecListLoadTh> loader_;
    std::unique_ptr<tarvel::stream::TMovieConvTh> conv_;
    std::unique_ptr<tarvel::stream::ThumbnailWorker> thumbnails_;
    uint64_t generation_ = 0;
    bool loadFailed_ = false;
    bool swallowRelease_ = false;
    QTimer* moveSettle_;
    QMenu* contextMenu_;
    TBatteryChartForm* batteryChart_;
    // Last: destroyed first, so that worker threads end while the window still exists.
    tarvel::forms::WorkerRetirement retirement_;
};
