#pragma once
// The record preview, a view of a record of the records session: one key frame per
// track-bar position with the battery line and the slot's position under it, the frame
// analysis view (Ctrl+O on the track bar), the record's track window (Ctrl+T on the track bar,
// following the slot shown), and the conversion of a chosen range. The position searches and the
// conversion are the session's jobs; pictures are decoded here, from memory.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "records/record.h"
#include "stream/preview_decoder.h"
#include "stream/range.h"
#include "stream/records_session.h"
#include "ui/job_runner.h"
#include "ui/records_support.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

class TRecPreviewForm : public QDialog {
    Q_OBJECT

  public:
    explicit TRecPreviewForm(QWidget* parent = nullptr);
    ~TRecPreviewForm() override;

    // Record `index` of `session` is shown at the next showing.
    void Prepare(tarvel::stream::RecordsSession* session, int32_t index);
    // `session` is going: the preview holds on to nothing of it.
    void Forget(const tarvel::stream::RecordsSession* session);

    QLabel* Image1;
    QLabel* lblGps;
    QLabel* lblPosition;
    QSlider* TrackBar1;
    QLabel* img_range;
    QPushButton* btnFrom;
    QPushButton* btnTill;
    QPushButton* btnConv;
    QProgressBar* pbConv;
    QTimer* Timer1;
    QTimer* Timer2;

    // RangeFrom, RangeTill, RangeStart and RangeEnd.
    tarvel::stream::RangeSelection Range;
    bool RangeConvRunning = false;
    std::string OutputDir;
    std::string OutputName;

    // Where the box before the key frame shown ends: the bound "[" and "]" take.
    int64_t CursorSector() const { return cursorSector_; }
    // The slot of the record whose key frame is shown (-1 before the first is found): the
    // battery line and the position are of it.
    int32_t ShownSlot() const { return shownSlot_; }
    // A position search runs; "[" and "]" wait for it.
    bool Seeking() const { return seeking_; }
    tarvel::stream::PreviewDecoder& Decoder() { return decoder_; }
    // What the picture shows: a decoded frame, the blank picture, or the analysis.
    enum class Shown { Blank, Picture, Analysis, Hidden };
    Shown Showing() const { return shown_; }
    QImage RangeBarImage() const;
    // Waits for the analysis and every job of the session (tests).
    void JoinWorkers();

    // Escape and the close button: during a conversion, only after the interrupt question.
    void reject() override;

  public slots:
    void TrackBar1Change(int position);
    void btnFromClick();
    void btnTillClick();
    void btnConvClick();
    void Timer1Timer();
    void Timer2Timer();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormShow();
    void FormCloseQuery();
    void ShowPosition(int32_t position);
    void PositionFound(const tarvel::stream::PositionFrame& frame);
    void SetSeeking(bool on);
    // The battery line and the position of the slot shown.
    void ShowStatus();
    void ShowImage(const QImage& image, Shown shown);
    void DrawRangeBar();
    void SetControlsEnabled(bool on);
    void EndWorker();
    void Fatal(const char* text);
    void Analyse();

    tarvel::stream::RecordsSession* session_ = nullptr;
    int32_t index_ = -1;
    tarvel::records::TRecord record_;
    tarvel::stream::PreviewDecoder decoder_;
    int64_t cursorSector_ = 0;
    int32_t shownSlot_ = -1;
    bool seeking_ = false;
    int32_t lastHandled_ = -1;
    Shown shown_ = Shown::Blank;
    // A showing hears only its own searches and analyses.
    uint64_t showGeneration_ = 0;
    uint64_t analysisGeneration_ = 0;
    tarvel::ui::JobRunner analysis_{this};
};
