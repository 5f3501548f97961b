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

#include "app/form_support.h"
#include "forms/rec_dialogs.h"
#include "forms/reclist_form.h"
#include "records/battery.h"
#include "stream/frame_analysis.h"
#include "stream/range.h"

using namespace tarvel;
using namespace tarvel::forms;

TRecPreviewForm::TRecPreviewForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Record preview");
    ApplyFormFont(this);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(4, 4, stream::kPreviewWidth, stream::kPreviewHeight);
    lblGps = new QLabel(this);
    lblGps->setObjectName("lblGps");
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setTickPosition(QSlider::NoTicks);
    img_range = new QLabel(this);
    btnFrom = new QPushButton("[", this);
    btnTill = new QPushButton("]", this);
    btnConv = new QPushButton("convert", this);
    for (QPushButton* b : {btnFrom, btnTill, btnConv}) {
        b->setAutoDefault(false);
    }
    pbConv = new QProgressBar(this);
    pbConv->setRange(0, 100);
    pbConv->setValue(0);
    pbConv->setTextVisible(false);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setInterval(200);

    // Layout.
    const int imageLeft = 4;
    const int imageHeight = stream::kPreviewHeight;
    lblGps->setGeometry(imageLeft, imageHeight + 8, 178, 17);
    const int trackTop = imageHeight + 17 + 12;
    TrackBar1->setGeometry(imageLeft, trackTop, 364, 24);
    img_range->setGeometry(imageLeft + 10, trackTop + 24, 364 - 21, 4);
    const int rowTop = trackTop + 24 + 4 + 4;
    const int clientWidth = stream::kPreviewWidth + 8;
    const int U = (clientWidth - 20) / 9;
    btnFrom->setGeometry(4, rowTop, U, 20);
    btnTill->setGeometry(4 + U + 4, rowTop, U, 20);
    btnConv->setGeometry(4 + 2 * (U + 4), rowTop, 3 * U, 20);
    pbConv->setGeometry(4 + 2 * (U + 4) + 3 * U + 4, rowTop, 4 * U, 20);
    setFixedSize(clientWidth, imageHeight + 17 + 24 + 4 + 20 + 20);

    connect(TrackBar1, &QSlider::valueChanged, this, &TRecPreviewForm::TrackBar1Change);
    connect(btnFrom, &QPushButton::clicked, this, &TRecPreviewForm::btnFromClick);
    connect(btnTill, &QPushButton::clicked, this, &TRecPreviewForm::btnTillClick);
    connect(btnConv, &QPushButton::clicked, this, &TRecPreviewForm::btnConvClick);
    connect(Timer1, &QTimer::timeout, this, &TRecPreviewForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TRecPreviewForm::Timer2Timer);
    TrackBar1->installEventFilter(this);
}

TRecPreviewForm::~TRecPreviewForm() {
    retirement_.Retire(std::move(conv_));
    retirement_.JoinAll();
}

void TRecPreviewForm::Prepare(card::Card* card, const records::TRecord& record) {
    card_ = card;
    record_ = record;
    reader_ = std::make_unique<stream::PreviewReader>(records::AreaReader::ForCard(*card),
                                                      card->Ring().RingSlots);
}

void TRecPreviewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TRecPreviewForm::FormShow() {
    retirement_.Retire(std::move(conv_));
    RangeConvRunning = false;
    ++analysisGeneration_;
    if (!reader_) {
        return;
    }
    reader_->Show(record_);
    const int32_t length = records::RecordSlotCount(record_);
    const QSignalBlocker block(TrackBar1);
    TrackBar1->setMinimum(0);
    TrackBar1->setMaximum(stream::TrackBarMax(record_));
    TrackBar1->setValue(0);
    TrackBar1->setPageStep((length >> 8) <= 1 ? 2 : length >> 8);
    RangeStart = records::RecordFirstSector(record_);
    RangeEnd = 0;
    RangeFrom = 0;
    RangeTill = TrackBar1->maximum();
    ShowImage(PictureImage(stream::BlankPicture()), Shown::Blank);
    DrawRangeBar();
    lastHandled_ = 0;
    ShowPosition(0);
}

void TRecPreviewForm::ShowPosition(int32_t position) {
    const stream::PreviewReader::Seek seek = reader_->ShowPosition(position);
    if (reader_->AreaFileFailed()) {
        ShowMessage(card::DialogKind::Error, stream::kCannotOpenRecordFileText);
    }
    if (reader_->ConfigFailure().kind == stream::PreviewReader::Decoded::Kind::Fatal) {
        Fatal(reader_->ConfigFailure().text);
        return;
    }
    if (seek == stream::PreviewReader::Seek::Found) {
        Timer2->start(200);
    }
    lblGps->setText(QString::fromStdString(
        records::BatteryStatusText(reader_->LastServiceSector().battery_adc())));
}

void TRecPreviewForm::TrackBar1Change(int position) {
    if (!reader_ || position == lastHandled_) {
        return;
    }
    lastHandled_ = position;
    ++analysisGeneration_;
    ShowPosition(position);
}

void TRecPreviewForm::Timer2Timer() {
    Timer2->setInterval(200);
    if (!reader_) {
        return;
    }
    stream::PreviewReader::Decoded d = reader_->DecodePending();
    using Kind = stream::PreviewReader::Decoded::Kind;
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

void TRecPreviewForm::Fatal(const char* text) {
    Timer1->stop();
    Timer2->stop();
    ShowMessage(card::DialogKind::Error, text);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

void TRecPreviewForm::ShowImage(const QImage& image, Shown shown) {
    Image1->setPixmap(QPixmap::fromImage(image));
    Image1->show();
    shown_ = shown;
}

void TRecPreviewForm::Analyse() {
    if (!reader_ || !reader_->Decoder().HasPicture()) {
        return;
    }
    std::vector<uint8_t> luma = stream::PreviewLuma(reader_->Decoder().Frame());
    if (luma.empty()) {
        return;
    }
    const uint64_t generation = analysisGeneration_;
    // The analysis can take a while on a busy picture: off the interface thread.
    retirement_.Run<QImage>(
        this,
        [luma = std::move(luma)] {
            return PictureImage(stream::AnalysisPicture(stream::AnalyseFrame(luma)));
        },
        [this, generation](QImage image) {
            if (generation == analysisGeneration_ && isVisible()) {
                ShowImage(image, Shown::Analysis);
            }
        });
}

bool TRecPreviewForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TrackBar1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & Qt::ControlModifier) && key->key() == Qt::Key_O) {
            Analyse();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QImage TRecPreviewForm::RangeBarImage() const {
    QImage image(img_range->width(), img_range->height(), QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Base));
    const int max = std::max(TrackBar1->maximum(), 1);
    const int w = image.width();
    // A range at the very end still shows its pixel.
    const int from = std::min(w * RangeFrom / max, w - 1);
    const int till = std::max(w * RangeTill / max, from + 1);
    QPainter painter(&image);
    painter.fillRect(QRect(from, 0, till - from, image.height()), QColor(0xFF, 0, 0));
    return image;
}

void TRecPreviewForm::DrawRangeBar() {
    img_range->setPixmap(QPixmap::fromImage(RangeBarImage()));
}

void TRecPreviewForm::btnFromClick() {
    RangeFrom = TrackBar1->value();
    if (RangeFrom >= RangeTill) {
        RangeEnd = 0;
        RangeTill = TrackBar1->maximum();
    }
    DrawRangeBar();
    RangeStart = reader_ ? reader_->CursorSector() : RangeStart;
}

void TRecPreviewForm::btnTillClick() {
    RangeTill = TrackBar1->value();
    if (RangeFrom >= RangeTill) {
        RangeStart = records::RecordFirstSector(record_);
        RangeFrom = TrackBar1->minimum();
    }
    DrawRangeBar();
    RangeEnd = reader_ ? reader_->CursorSector() : RangeEnd;
}

void TRecPreviewForm::SetControlsEnabled(bool on) {
    if (on) {
        pbConv->setValue(0);
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{btnFrom, btnTill, btnConv, TrackBar1, Image1}) {
        w->setEnabled(on);
    }
}

void TRecPreviewForm::EndWorker() {
    retirement_.Retire(std::move(conv_));
    RangeConvRunning = false;
    btnConv->setText("convert");
    SetControlsEnabled(true);
}

void TRecPreviewForm::btnConvClick() {
    if (RangeConvRunning) {
        Timer1->stop();
        Timer2->stop();
        EndWorker();
        ShowMessage(card::DialogKind::Information, kConversionInterruptedText);
        return;
    }
    if (!card_) {
        return;
    }
    if (!ChooseOutputDirWithDialog(this, &OutputDir)) {
        return;
    }
    stream::ConvRequest request = stream::RangeRequest(record_, OutputDir, RangeStart, RangeEnd);
    OutputName = request.OutputName;
    conv_ = std::make_unique<stream::TMovieConvTh>(records::AreaReader::ForCard(*card_),
                                                   std::move(request));
    RangeConvRunning = true;
    btnConv->setText("interrupt");
    Timer1->start(1000);
    SetControlsEnabled(false);
}

void TRecPreviewForm::Timer1Timer() {
    if (!btnConv->isEnabled()) {
        btnConv->setEnabled(true);
    }
    if (!conv_) {
        Timer1->stop();
        Timer2->stop();
        btnConv->setText("convert");
        SetControlsEnabled(true);
        RangeConvRunning = false;
        return;
    }
    pbConv->setValue(conv_->ConvPercent.load());
    const bool failed = conv_->ConvFailed.load();
    if (!conv_->ConvDone.load() && !failed) {
        return;
    }
    Timer1->stop();
    Timer2->stop();
    const int32_t code = conv_->ConvError.load();
    EndWorker();
    if (failed) {
        ShowMessage(card::DialogKind::Error,
                    QString::fromStdString(stream::ConversionErrorText(code)));
    } else if (AskYesNo(card::DialogKind::Information, kBatchDoneQuestion)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(OutputDir)));
    }
}

void TRecPreviewForm::done(int result) {
    FormCloseQuery();
    QDialog::done(result);
}

void TRecPreviewForm::FormCloseQuery() {
    Timer1->stop();
    Timer2->stop();
    ++analysisGeneration_;
    if (RangeConvRunning) {
        EndWorker();
        ShowMessage(card::DialogKind::Information, kConversionInterruptedText);
    }
    SetControlsEnabled(true);
    if (reader_) {
        reader_->FreeDecoder();
    }
}
