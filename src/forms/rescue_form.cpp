#include "forms/rescue_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "forms/reclist_form.h"
#include "rescue/rescue_session.h"
#include "ui/dialogs.h"
#include "ui/form_support.h"

using namespace tarvel;

namespace {

constexpr int kClientWidth = 300;

QString RecordsText(size_t n) {
    return n == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(n);
}

QString TimeLeftText(const base::Job& job) {
    const auto left = job.TimeLeft();
    if (!left) {
        return QStringLiteral("Time left: estimating...");
    }
    return QStringLiteral("Time left: ") + QString::fromStdString(base::MinutesSecondsText(*left));
}

}  // namespace

TRescueForm::TRescueForm(QWidget* parent) : QDialog(parent) {
    ApplyFormFont(this);
    setWindowTitle(QString::fromLatin1(kRescueTitle));
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    lblTimeLeft = new QLabel(this);
    lblTimeLeft->setObjectName("lblTimeLeft");
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    btnOpen = new QPushButton(QStringLiteral("Open records"), this);
    btnOpen->setObjectName("btnOpen");
    btnStop = new QPushButton(QStringLiteral("Stop"), this);
    btnStop->setObjectName("btnStop");
    for (QPushButton* b : {btnOpen, btnStop}) {
        b->setAutoDefault(false);
    }
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
    connect(btnOpen, &QPushButton::clicked, this, [this] { OpenRing(ListBox1->currentRow()); });
    connect(ListBox1, &QListWidget::itemActivated, this,
            [this] { OpenRing(ListBox1->currentRow()); });

    records_ = new TRecListForm(this);
    records_->setWindowTitle(QStringLiteral("Rescued records"));
    Layout(false);
}

TRescueForm::~TRescueForm() {
    jobs_.StopAll();
    if (scan_) {
        scan_->Job().RequestStop();
    }
}

void TRescueForm::Layout(bool rings) {
    const int cw = kClientWidth;
    Label1->setGeometry(8, 8, cw - 16, std::max(30, Label1->heightForWidth(cw - 16)));
    int y = Label1->y() + Label1->height() + 8;
    ListBox1->setVisible(rings);
    btnOpen->setVisible(rings);
    ProgressBar1->setVisible(!rings);
    lblTimeLeft->setVisible(!rings);
    btnStop->setVisible(!rings);
    if (rings) {
        ListBox1->setGeometry(8, y, cw - 16, 96);
        y += 96 + 8;
        btnOpen->setGeometry(cw - 8 - 120, y, 120, 22);
    } else {
        ProgressBar1->setGeometry(8, y, cw - 16, 15);
        y += 15 + 8;
        lblTimeLeft->setGeometry(8, y, cw - 16 - 8 - 90, 22);
        btnStop->setGeometry(cw - 8 - 90, y, 90, 22);
    }
    setFixedSize(cw, y + 22 + 8);
}

void TRescueForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TRescueForm::FormShow() {
    jobs_.StopAll();
    scan_.reset();
    device_.reset();
    result_ = {};
    ringOfRow_.clear();
    ListBox1->clear();
    stopAsked_ = false;
    ProgressBar1->setValue(0);
    lblTimeLeft->clear();
    btnStop->setEnabled(true);
    Label1->setText(QStringLiteral("Looking for records on ") + QString::fromStdString(mediaPath_) +
                    QStringLiteral("..."));
    Layout(false);
    // Opening may ask UDisks2 for the device (and the user for a password): a job too.
    opening_ = true;
    auto device = std::make_shared<std::shared_ptr<rescue::RescueDevice>>();
    auto failure = std::make_shared<media::DeviceOpenFailure>();
    const std::string path = mediaPath_;
    jobs_.Start(
        "rescue open",
        [device, failure, path](base::JobControl&) {
            *device =
                rescue::RescueDevice::Open(path, media::DeviceAccess::AskUDisks2, failure.get());
            return *device ? base::Outcome::Success()
                           : base::Outcome::Failure(media::DeviceOpenFailureText(*failure));
        },
        [this, device](const base::Outcome& outcome) {
            opening_ = false;
            if (!outcome.Ok() || stopAsked_) {
                if (!outcome.Ok()) {
                    Dialogs::ShowMessage(
                        card::DialogKind::Error,
                        QString::fromStdString(mediaPath_ + ": cannot open: " + outcome.message));
                }
                QTimer::singleShot(0, this, [this] { done(0); });
                return;
            }
            device_ = *device;
            StartScan();
        });
}

void TRescueForm::StartScan() {
    scan_ = std::make_unique<rescue::RescueScanJob>(device_);
    Timer1->start();
}

void TRescueForm::Timer1Timer() {
    if (!scan_) {
        Timer1->stop();
        return;
    }
    const base::Job& job = scan_->Job();
    ProgressBar1->setValue(job.Percent());
    if (!stopAsked_) {
        lblTimeLeft->setText(TimeLeftText(job));
    }
    if (job.Ended()) {
        Timer1->stop();
        ScanEnded();
    }
}

void TRescueForm::btnStopClick() {
    if (opening_) {
        stopAsked_ = true;
        jobs_.StopAll();
        opening_ = false;
        QTimer::singleShot(0, this, [this] { done(0); });
        return;
    }
    if (!scan_ || stopAsked_) {
        return;
    }
    stopAsked_ = true;
    scan_->Job().RequestStop();
    btnStop->setEnabled(false);
    lblTimeLeft->setText(QStringLiteral("Stopping..."));
}

void TRescueForm::ScanEnded() {
    const base::Outcome outcome = scan_->Job().Result();
    result_ = scan_->Result();
    scan_.reset();
    ProgressBar1->setValue(100);
    lblTimeLeft->clear();
    btnStop->setEnabled(false);
    if (outcome.IsFailed()) {
        Dialogs::ShowMessage(card::DialogKind::Error,
                             QString::fromStdString(mediaPath_ + ": " + outcome.message));
        QTimer::singleShot(0, this, [this] { done(0); });
        return;
    }
    const size_t count = result_.records.size();
    if (result_.figures.unreadableSectors > 0) {
        Dialogs::ShowMessage(card::DialogKind::Warning,
                             QString::fromStdString(rescue::UnreadableText(
                                 mediaPath_, result_.figures.unreadableSectors)));
    }
    if (outcome.IsStopped()) {
        Dialogs::ShowMessage(
            card::DialogKind::Information,
            count == 0 ? QStringLiteral("The rescue was stopped before any record was found.")
                       : QStringLiteral("The rescue was stopped; what it found before the stop is "
                                        "listed: ") +
                             RecordsText(count) + QLatin1Char('.'));
    }
    for (size_t ring = 0; ring < result_.rings.size(); ++ring) {
        const size_t n = rescue::RecordsInRing(result_, ring);
        if (n == 0) {
            continue;
        }
        const rescue::FoundRing& r = result_.rings[ring];
        ringOfRow_.push_back(ring);
        ListBox1->addItem(RecordsText(n) + QStringLiteral(", ring of %1 slots at sector %2")
                                               .arg(r.slotCount)
                                               .arg(r.firstCardSector));
    }
    if (ringOfRow_.empty()) {
        if (!outcome.IsStopped()) {
            Dialogs::ShowMessage(card::DialogKind::Information,
                                 QString::fromLatin1(kRescueNoRecordsText));
        }
        QTimer::singleShot(0, this, [this] { done(0); });
        return;
    }
    if (ringOfRow_.size() == 1) {
        Label1->setText(RecordsText(count) + QStringLiteral(" found on ") +
                        QString::fromStdString(mediaPath_) + QLatin1Char('.'));
        Layout(false);
        OpenRing(0);
        return;
    }
    // Several markings left records: each ring's records are a list of their own.
    Label1->setText(QStringLiteral("Records were found in %1 rings of ").arg(ringOfRow_.size()) +
                    QString::fromStdString(mediaPath_) + QStringLiteral(". Open the records of:"));
    Layout(true);
    ListBox1->setCurrentRow(0);
    ListBox1->setFocus();
}

void TRescueForm::OpenRing(int row) {
    if (row < 0 || row >= static_cast<int>(ringOfRow_.size()) || !device_ ||
        records_->isVisible()) {
        return;
    }
    records_->SetFoundRecords(
        rescue::FoundRecordsOfRing(device_, result_, ringOfRow_[static_cast<size_t>(row)]));
    const bool single = ringOfRow_.size() == 1;
    ShowModal(records_, [this, single] {
        if (single && isVisible()) {
            QTimer::singleShot(0, this, [this] { done(0); });
        }
    });
}

void TRescueForm::reject() {
    if (Scanning()) {
        btnStopClick();
        return;
    }
    QDialog::reject();
}

void TRescueForm::done(int result) {
    Timer1->stop();
    jobs_.StopAll();
    opening_ = false;
    if (scan_) {
        scan_->Job().RequestStop();
    }
    QDialog::done(result);
}
