/*
 * The preview window of one record in a records session: the slider picks a position, the
 * session's job seeks its key frame, and the result comes back here to be decoded and shown with a
 * battery and position status line. The decoder hands over pictures on Timer2's 200 ms ticks, and
 * Timer1 polls a range conversion once a second. "[" and "]" set that range from the position
 * shown. Ctrl+O analyses the picture off the interface thread, and Ctrl+T opens the track. Prepare
 * must come before the window is shown. The show and analysis generation counters make late
 * results from an earlier showing or position drop out.
 */
#include "forms/recpreview_form.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include "forms/reclist_form.h"
#include "records/battery.h"
#include "stream/frame_analysis.h"
#include "stream/range.h"
#include "track/position_fix.h"
#include "track/track.h"
#include "ui/dialogs.h"
#include "ui/form_support.h"
#include "ui/job_runner.h"
#include "ui/navigation.h"

using namespace tarvel;
using namespace tarvel::ui;

// Builds every widget at a fixed place: the picture at the top, then the status line, the slider
// with the range strip under it, and a row of buttons with the progress bar. The timers are only
// created here; they start once a key frame is found or a conversion begins.
TRecPreviewForm::TRecPreviewForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Record preview");
    ApplyFormFont(this);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(4, 4, stream::kPreviewWidth, stream::kPreviewHeight);
    lblGps = new QLabel(this);
    lblGps->setObjectName("lblGps");
    lblPosition = new QLabel(this);
    lblPosition->setObjectName("lblPosition");
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setTickPosition(QSlider::NoTicks);
    img_range = new QLabel(this);
    img_range->setObjectName("img_range");
    btnFrom = new QPushButton("[", this);
    btnFrom->setObjectName("btnFrom");
    btnTill = new QPushButton("]", this);
    btnTill->setObjectName("btnTill");
    btnConv = new QPushButton("convert", this);
    btnConv->setObjectName("btnConv");
    for (QPushButton* b : {btnFrom, btnTill, btnConv}) {
        // Without this, Enter in the dialog would press the first of these buttons.
        b->setAutoDefault(false);
    }
    pbConv = new QProgressBar(this);
    pbConv->setObjectName("pbConv");
    pbConv->setRange(0, 100);
    pbConv->setValue(0);
    pbConv->setTextVisible(false);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(200);

    // Layout.
    const int imageLeft = 4;
    const int imageHeight = stream::kPreviewHeight;
    // The battery line as wide as its longest text; the position and speed of the slot
    // beside it, to the window's edge.
    const int batteryWidth =
        lblGps->fontMetrics().horizontalAdvance(QStringLiteral("battery: 8.88v (~100%)")) + 4;
    lblGps->setGeometry(imageLeft, imageHeight + 8, batteryWidth, 17);
    lblPosition->setGeometry(imageLeft + batteryWidth + 8, imageHeight + 8,
                             stream::kPreviewWidth - batteryWidth - 8, 17);
    const int trackTop = imageHeight + 17 + 12;
    TrackBar1->setGeometry(imageLeft, trackTop, 364, 24);
    img_range->setGeometry(imageLeft + 10, trackTop + 24, 364 - 21, 4);
    const int rowTop = trackTop + 24 + 4 + 4;
    const int clientWidth = stream::kPreviewWidth + 8;
    // The row is cut into 9 units ("[" 1, "]" 1, convert 3, progress 4) with 20 pixels of edges
    // and gaps. With a 360-pixel picture, clientWidth is 368 and U is 38.
    const int U = (clientWidth - 20) / 9;
    btnFrom->setGeometry(4, rowTop, U, 20);
    btnTill->setGeometry(4 + U + 4, rowTop, U, 20);
    btnConv->setGeometry(4 + 2 * (U + 4), rowTop, 3 * U, 20);
    pbConv->setGeometry(4 + 2 * (U + 4) + 3 * U + 4, rowTop, 4 * U, 20);
    // The height adds the picture, the status line, the slider, the range strip and the button
    // row, plus the margins between them.
    setFixedSize(clientWidth, imageHeight + 17 + 24 + 4 + 20 + 20);

    connect(TrackBar1, &QSlider::valueChanged, this, &TRecPreviewForm::TrackBar1Change);
    connect(btnFrom, &QPushButton::clicked, this, &TRecPreviewForm::btnFromClick);
    connect(btnTill, &QPushButton::clicked, this, &TRecPreviewForm::btnTillClick);
    connect(btnConv, &QPushButton::clicked, this, &TRecPreviewForm::btnConvClick);
    connect(Timer1, &QTimer::timeout, this, &TRecPreviewForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TRecPreviewForm::Timer2Timer);
    // The slider receives the Ctrl+O and Ctrl+T keys; eventFilter takes them before the slider
    // does.
    TrackBar1->installEventFilter(this);
}

TRecPreviewForm::~TRecPreviewForm() = default;

// Only stores the session and the record; nothing is read until the next non-spontaneous show.
void TRecPreviewForm::Prepare(stream::RecordsSession* session, int32_t index) {
    session_ = session;
    index_ = index;
}

// Called when a session goes away; it acts only if that session is the one this window uses.
// Raising showGeneration_ makes the poster drop any seek result still on its way.
void TRecPreviewForm::Forget(const stream::RecordsSession* session) {
    if (session && session == session_) {
        session_ = nullptr;
        index_ = -1;
        ++showGeneration_;
    }
}

// Waits for the analysis jobs first, then for the session's jobs.
void TRecPreviewForm::JoinWorkers() {
    analysis_.WaitAll();
    if (session_) {
        session_->WaitForJobs();
    }
}

void TRecPreviewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore from the system, keep the current position instead of
    // starting over.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TRecPreviewForm::FormShow() {
    // Both counters move on, so any seek or analysis result from the previous showing is thrown
    // away.
    ++showGeneration_;
    ++analysisGeneration_;
    RangeConvRunning = false;
    decoder_.Reset();
    SetSeeking(false);
    const records::TRecord* record = session_ ? session_->Record(index_) : nullptr;
    if (!record) {
        // With no session, or no record at index_, the window only has its state reset, and no
        // search starts.
        return;
    }
    // Any conversion left from before is ended and the session's positions are reset before this
    // record's first search.
    session_->EndConversion();
    session_->ResetPositions();
    record_ = *record;
    const int32_t length = records::RecordSlotCount(record_);
    const QSignalBlocker block(TrackBar1);
    TrackBar1->setMinimum(0);
    TrackBar1->setMaximum(stream::TrackBarMax(record_));
    TrackBar1->setValue(0);
    // The page step is 1/256 of the record's slots, with at least 2. For 1000 slots, 1000>>8 = 3
    // gives 3; for 300 slots it gives 1, so the step is 2.
    TrackBar1->setPageStep((length >> 8) <= 1 ? 2 : length >> 8);
    Range = stream::RangeSelection::Whole(record_);
    cursorSector_ = Range.RangeStart;
    lblGps->clear();  // until the first position's service sector is read
    lblPosition->clear();
    shownSlot_ = -1;
    ShowImage(PictureImage(stream::BlankPicture()), Shown::Blank);
    DrawRangeBar();
    // Signals are blocked, so position 0 is sought directly here. Setting lastHandled_ to 0 stops
    // a later valueChanged(0) from seeking it again.
    lastHandled_ = 0;
    ShowPosition(0);
}

void TRecPreviewForm::ShowPosition(int32_t position) {
    const uint64_t generation = showGeneration_;
    // The search reads the card: a job of the session, whose result comes back here. The
    // window stays responsive while it runs; the track bar can move on meanwhile, and only
    // the latest position waiting is sought next.
    const bool started = session_->SeekPosition(
        index_, position,
        QueuedPoster(this, [this, generation] { return generation == showGeneration_; }),
        [this](const stream::PositionFrame& frame) { PositionFound(frame); });
    // When no search is started, the status line is filled at once from the last service sector
    // the session holds.
    if (started) {
        SetSeeking(true);
    } else {
        ShowStatus();
    }
}

void TRecPreviewForm::ShowStatus() {
    // The battery text comes from the ADC value, and the place and speed text only when the sector
    // yields a fix. Without a fix the position label is cleared.
    const card::ServiceSector& ss = session_->LastServiceSector();
    lblGps->setText(QString::fromStdString(records::BatteryStatusText(ss.battery_adc())));
    QString position;
    if (const std::optional<track::Fix> fix = track::FixOf(ss)) {
        const QString place = QString::fromStdString(track::PlaceText(*fix));
        const QString speed =
            fix->speedMps ? QString::fromStdString(track::SpeedText(*fix->speedMps)) : QString();
        // Far east or west and fast, the text may not fit at full spacing.
        const QFontMetrics metrics = lblPosition->fontMetrics();
        position = speed.isEmpty() ? place : place + QStringLiteral("  ") + speed;
        if (metrics.horizontalAdvance(position) > lblPosition->width() && !speed.isEmpty()) {
            position = place + QLatin1Char(' ') + speed;
        }
        // Whatever still does not fit is cut at the right, with an ellipsis.
        position = metrics.elidedText(position, Qt::ElideRight, lblPosition->width());
    }
    lblPosition->setText(position);
}

void TRecPreviewForm::PositionFound(const stream::PositionFrame& frame) {
    // The busy state follows the session, so it stays on while another position waits to be
    // sought.
    SetSeeking(session_->Seeking());
    if (frame.areaFileFailed) {
        // The error is reported, but the frame is still handled below.
        Dialogs::ShowMessage(card::DialogKind::Error, stream::kCannotOpenRecordFileText);
    }
    if (frame.found) {
        cursorSector_ = frame.cursorSector;
        // The slot the key frame lies in, counted in the record: its service sector is the
        // one the status line shows, and an open track window marks it.
        const int64_t ringSlots = std::max<int64_t>(session_->RingSlots(), 1);
        // The sector becomes a slot (256 sectors each) counted from the record's first slot,
        // wrapped around the ring. For example, with 1000 ring slots, bss_index 990 and cursor
        // sector 2560: 10 − 990 = −980, plus 1000 gives slot 20.
        int64_t slot = frame.cursorSector / 256 - record_.bss_index;
        if (slot < 0) {
            slot += ringSlots;
        }
        shownSlot_ = static_cast<int32_t>(slot);
        tarvel::ui::Nav().PreviewShowsSlot(*session_, index_, shownSlot_);
        const stream::PreviewDecoder::Decoded d = decoder_.Take(frame);
        if (d.kind == stream::PreviewDecoder::Decoded::Kind::Fatal) {
            Fatal(d.text);
            return;
        }
        // The picture itself is decoded on the following timer ticks, not here.
        Timer2->start(200);
    }
    ShowStatus();
}

void TRecPreviewForm::SetSeeking(bool on) {
    seeking_ = on;
    // "[" and "]" take the bound of the position shown: not before its search has ended.
    const bool idle = !on && !RangeConvRunning;
    btnFrom->setEnabled(idle);
    btnTill->setEnabled(idle);
    if (on) {
        Image1->setCursor(Qt::BusyCursor);
        TrackBar1->setCursor(Qt::BusyCursor);
    } else {
        Image1->unsetCursor();
        TrackBar1->unsetCursor();
    }
}

// A repeated value, or a change while no session is set, does nothing. Raising analysisGeneration_
// keeps an analysis of the old picture from replacing the new one.
void TRecPreviewForm::TrackBar1Change(int position) {
    if (!session_ || position == lastHandled_) {
        return;
    }
    lastHandled_ = position;
    ++analysisGeneration_;
    ShowPosition(position);
}

void TRecPreviewForm::Timer2Timer() {
    Timer2->setInterval(200);
    // Each tick takes at most one decoded result, and Nothing leaves the shown picture as it is.
    stream::PreviewDecoder::Decoded d = decoder_.DecodePending();
    using Kind = stream::PreviewDecoder::Decoded::Kind;
    switch (d.kind) {
        case Kind::Nothing:
            break;
        case Kind::Picture:
            ShowImage(PictureImage(d.picture), Shown::Picture);
            break;
        case Kind::Blank:
            ShowImage(PictureImage(d.picture), Shown::Blank);
            break;
        case Kind::Hidden:
            Image1->hide();
            shown_ = Shown::Hidden;
            break;
        case Kind::Fatal:
            Fatal(d.text);
            break;
    }
}

// Both timers stop so that no tick runs behind the message. The exit is queued with a zero delay,
// so it comes after the message box closes, and the event loop returns 1.
void TRecPreviewForm::Fatal(const char* text) {
    Timer1->stop();
    Timer2->stop();
    Dialogs::ShowMessage(card::DialogKind::Error, text);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

void TRecPreviewForm::ShowImage(const QImage& image, Shown shown) {
    Image1->setPixmap(QPixmap::fromImage(image));
    // It is shown again after a Hidden result.
    Image1->show();
    shown_ = shown;
}

// Needs a decoded picture and its luma, and returns quietly without them. The shared picture is
// filled by the job and read by the completion. The result is shown only if no new position or
// close has come in between and the window is still visible.
void TRecPreviewForm::Analyse() {
    if (!decoder_.Decoder().HasPicture()) {
        return;
    }
    std::vector<uint8_t> luma = stream::PreviewLuma(decoder_.Decoder().Frame());
    if (luma.empty()) {
        return;
    }
    const uint64_t generation = analysisGeneration_;
    // The analysis can take a while on a busy picture: off the interface thread.
    auto picture = std::make_shared<stream::PreviewPicture>();
    analysis_.Start(
        "frame analysis",
        [luma = std::move(luma), picture](base::JobControl&) {
            *picture = stream::AnalysisPicture(stream::AnalyseFrame(luma));
            return base::Outcome::Success();
        },
        [this, generation, picture](const base::Outcome& outcome) {
            if (outcome.Ok() && generation == analysisGeneration_ && isVisible()) {
                ShowImage(PictureImage(*picture), Shown::Analysis);
            }
        });
}

bool TRecPreviewForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TrackBar1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Both keys are consumed even when nothing can be done, so the slider never moves on them;
        // other keys go on to the slider.
        if ((key->modifiers() & Qt::ControlModifier) && key->key() == Qt::Key_O) {
            Analyse();
            return true;
        }
        if ((key->modifiers() & Qt::ControlModifier) && key->key() == Qt::Key_T) {
            if (session_ && session_->Record(index_)) {
                tarvel::ui::Nav().ShowTrack(*session_, index_, shownSlot_);
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Scales the range onto the strip. For example, with width 343, maximum 1000, RangeFrom 500 and
// RangeTill 600, the red span runs from pixel 171 to 205. The maximum of at least 1 avoids a
// division by zero.
QImage TRecPreviewForm::RangeBarImage() const {
    QImage image(img_range->width(), img_range->height(), QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Base));
    const int max = std::max(TrackBar1->maximum(), 1);
    const int w = image.width();
    // A range at the very end still shows its pixel.
    const int from = std::min(w * Range.RangeFrom / max, w - 1);
    const int till = std::max(w * Range.RangeTill / max, from + 1);
    QPainter painter(&image);
    painter.fillRect(QRect(from, 0, till - from, image.height()), QColor(0xFF, 0, 0));
    return image;
}

void TRecPreviewForm::DrawRangeBar() {
    img_range->setPixmap(QPixmap::fromImage(RangeBarImage()));
}

void TRecPreviewForm::btnFromClick() {
    // The bound comes from the slider value and the sector of the key frame shown. That is why the
    // button is disabled while a search runs.
    Range.From(TrackBar1->value(), cursorSector_, TrackBar1->maximum());
    DrawRangeBar();
}

void TRecPreviewForm::btnTillClick() {
    Range.Till(TrackBar1->value(), cursorSector_, record_);
    DrawRangeBar();
}

// Turning the controls on also clears the progress bar, and "[" and "]" stay off while a search is
// still running, as SetSeeking requires.
void TRecPreviewForm::SetControlsEnabled(bool on) {
    if (on) {
        pbConv->setValue(0);
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{btnFrom, btnTill, btnConv, TrackBar1, Image1}) {
        w->setEnabled(on);
    }
    if (on && seeking_) {
        btnFrom->setEnabled(false);
        btnTill->setEnabled(false);
    }
}

void TRecPreviewForm::EndWorker() {
    if (session_) {
        session_->EndConversion();
    }
    RangeConvRunning = false;
    btnConv->setText("convert");
    SetControlsEnabled(true);
}

// The same button starts a conversion and, while one runs, interrupts it. An empty output name
// means the session did not start one, and the window stays as it was.
void TRecPreviewForm::btnConvClick() {
    if (RangeConvRunning) {
        Timer1->stop();
        Timer2->stop();
        EndWorker();
        Dialogs::ShowMessage(card::DialogKind::Information, kConversionInterruptedText);
        return;
    }
    if (!session_) {
        return;
    }
    if (!ChooseOutputDirWithDialog(this, &OutputDir, session_)) {
        return;
    }
    OutputName =
        session_->StartRangeConversion(index_, OutputDir, Range.RangeStart, Range.RangeEnd);
    if (OutputName.empty()) {
        return;
    }
    RangeConvRunning = true;
    btnConv->setText("interrupt");
    Timer1->start(1000);
    // This also disables the convert button; the first Timer1 tick enables it again as the
    // interrupt button.
    SetControlsEnabled(false);
}

void TRecPreviewForm::Timer1Timer() {
    if (!btnConv->isEnabled()) {
        btnConv->setEnabled(true);
    }
    // If the conversion is gone, the controls are reset without any message.
    const stream::TMovieConvTh* conversion = session_ ? session_->Conversion() : nullptr;
    if (!conversion) {
        Timer1->stop();
        Timer2->stop();
        btnConv->setText("convert");
        SetControlsEnabled(true);
        RangeConvRunning = false;
        return;
    }
    pbConv->setValue(conversion->ConvPercent());
    const bool failed = conversion->ConvFailed();
    // Until the conversion is done or has failed, the tick only updates the progress bar.
    if (!conversion->ConvDone() && !failed) {
        return;
    }
    Timer1->stop();
    Timer2->stop();
    // The error code is read before EndWorker ends the conversion.
    const int32_t code = conversion->ConvError();
    EndWorker();
    if (failed) {
        Dialogs::ShowMessage(card::DialogKind::Error,
                             QString::fromStdString(stream::ConversionErrorText(code)));
    } else if (Dialogs::AskYesNo(card::DialogKind::Information, kBatchDoneQuestion)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(OutputDir)));
    }
}

void TRecPreviewForm::reject() {
    // Escape or the close button during a range conversion: it goes on unless the user says
    // so.
    if (RangeConvRunning && !Dialogs::AskYesNo(card::DialogKind::Warning, kInterruptQuestion)) {
        return;
    }
    QDialog::reject();
}

// Every way of closing passes here, so FormCloseQuery always runs before the dialog closes.
void TRecPreviewForm::done(int result) {
    FormCloseQuery();
    QDialog::done(result);
}

void TRecPreviewForm::FormCloseQuery() {
    Timer1->stop();
    Timer2->stop();
    // Raising both counters drops pending seek and analysis results. A running conversion is ended
    // with a message, and the decoder is freed until the next showing.
    ++analysisGeneration_;
    ++showGeneration_;
    if (RangeConvRunning) {
        EndWorker();
        Dialogs::ShowMessage(card::DialogKind::Information, kConversionInterruptedText);
    }
    SetSeeking(false);
    SetControlsEnabled(true);
    decoder_.FreeDecoder();
}
