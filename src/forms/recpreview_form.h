#pragma once
// The record preview: one key frame per track-bar position with the battery line under it,
// the frame analysis view (Ctrl+O on the track bar), and the conversion of a chosen range.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "card/card.h"
#include "forms/records_support.h"
#include "records/record.h"
#include "stream/movie_conv.h"
#include "stream/preview_reader.h"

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

    // The record to show at the next showing.
    void Prepare(tarvel::card::Card* card, const tarvel::records::TRecord& record);

    QLabel* Image1;
    QLabel* lblGps;
    QSlider* TrackBar1;
    QLabel* img_range;
    QPushButton* btnFrom;
    QPushButton* btnTill;
    QPushButton* btnConv;
    QProgressBar* pbConv;
    QTimer* Timer1;
    QTimer* Timer2;

    int32_t RangeFrom = 0;
    int32_t RangeTill = 0;
    int32_t RangeStart = 0;
    int32_t RangeEnd = 0;
    bool RangeConvRunning = false;
    std::string OutputDir;
    std::string OutputName;

    tarvel::stream::PreviewReader* Reader() const { return reader_.get(); }
    // What the picture shows: a decoded frame, the blank picture, or the analysis.
    enum class Shown { Blank, Picture, Analysis, Hidden };
    Shown Showing() const { return shown_; }
    QImage RangeBarImage() const;
    void JoinWorkers() { retirement_.JoinAll(); }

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
    void ShowImage(const QImage& image, Shown shown);
    void DrawRangeBar();
    void SetControlsEnabled(bool on);
    void EndWorker();
    void Fatal(const char* text);
    void Analyse();

    tarvel::card::Card* card_ = nullptr;
    tarvel::records::TRecord record_;
    std::unique_ptr<tarvel::stream::PreviewReader> reader_;
    std::unique_ptr<tarvel::stream::TMovieConvTh> conv_;
    int32_t lastHandled_ = -1;
    Shown shown_ = Shown::Blank;
    uint64_t analysisGeneration_ = 0;
    tarvel::forms::WorkerRetirement retirement_;
};
