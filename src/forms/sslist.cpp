#include "forms/sslist.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/form_support.h"
#include "app/forms.h"
#include "forms/cardopunit.h"
#include "records/area_reader.h"
#include "records/service_views.h"

namespace {
// Slots listed per turn of the event loop, so that a large ring never stalls the window.
constexpr int64_t kSlotsPerTurn = 256;
}  // namespace

TssList::TssList() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("ssList"));
    resize(696, 480);
    Label1 = new QLabel(QStringLiteral("Enter ss#"), this);
    Edit1 = new QLineEdit(QStringLiteral("0"), this);
    Label2 = new QLabel(QStringLiteral("Enter count"), this);
    Edit2 = new QLineEdit(QStringLiteral("128"), this);
    Button1 = new QPushButton(QStringLiteral("Show"), this);
    Button1->setAutoDefault(false);
    Label3 = new QLabel(this);
    mm = new QPlainTextEdit(this);
    mm->setReadOnly(true);
    mm->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    mm->setFont(mono);
    fill_ = new QTimer(this);
    fill_->setInterval(0);
    connect(fill_, &QTimer::timeout, this, [this] { FillSome(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Button1Click(); });
    connect(Edit2, &QLineEdit::returnPressed, this, [this] { Button1Click(); });
}

TssList::~TssList() = default;

void TssList::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width();
    Label1->setGeometry(8, 11, 60, 16);
    Edit1->setGeometry(70, 8, 90, 22);
    Label2->setGeometry(176, 11, 70, 16);
    Edit2->setGeometry(248, 8, 90, 22);
    Button1->setGeometry(354, 8, 90, 22);
    Label3->setGeometry(8, 38, w - 16, 16);
    mm->setGeometry(8, 60, w - 16, height() - 68);
}

void TssList::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TssList::FormShow() {
    tarvel::card::Card* card = CardOpForm ? CardOpForm->card() : nullptr;
    ringSlots_ = card ? card->Ring().RingSlots : 0;
    Label3->setText(card ? QString::fromStdString(tarvel::records::RingSummaryText(card->Ring()))
                         : QString());
}

void TssList::Button1Click() {
    StopFilling();
    mm->clear();
    tarvel::card::Card* card = CardOpForm ? CardOpForm->card() : nullptr;
    const auto range = tarvel::records::NormalizeSsListRange(
        ringSlots_, Edit1->text().toStdString(), Edit2->text().toStdString());
    Edit1->setText(QString::fromStdString(range.firstText));
    Edit2->setText(QString::fromStdString(range.countText));
    if (!card || range.count <= 0) {
        return;
    }
    reader_ = tarvel::records::AreaReader::ForCard(*card);
    buffer_ = tarvel::card::ServiceSector{};
    next_ = range.first;
    left_ = range.count;
    Button1->setEnabled(false);
    fill_->start();
}

void TssList::FillSome() {
    if (!reader_ || left_ <= 0) {
        StopFilling();
        return;
    }
    const int64_t n = std::min(left_, kSlotsPerTurn);
    std::vector<std::string> lines;
    next_ =
        tarvel::records::AppendServiceSectorLines(*reader_, ringSlots_, next_, n, buffer_, lines);
    left_ -= n;
    QString text;
    for (const auto& line : lines) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += QString::fromStdString(line);
    }
    mm->appendPlainText(text);
    if (left_ <= 0) {
        StopFilling();
    }
}

bool TssList::Filling() const {
    return fill_->isActive();
}

void TssList::StopFilling() {
    fill_->stop();
    reader_.reset();
    left_ = 0;
    Button1->setEnabled(true);
}

void TssList::done(int result) {
    StopFilling();
    QDialog::done(result);
}
