#include "forms/cardmarking.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "ui/dialogs.h"
#include "ui/form_support.h"
#include "ui/navigation.h"

namespace card = tarvel::card;

TCardMarkingForm::TCardMarkingForm() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("Memory card marking"));
    InfoLabel1 = new QLabel(QStringLiteral("Select size of the recording area"), this);
    InfoLabel1->setObjectName("InfoLabel1");
    InfoLabel1->setGeometry(8, 8, 320, 20);
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setGeometry(8, InfoLabel1->height() + 16, 320, 32);
    TrackBar1->setRange(1, 100);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(10);
    TrackBar1->setValue(100);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, InfoLabel1->height() + TrackBar1->height() + 24, 320, 20);
    const int buttonTop = InfoLabel1->height() + TrackBar1->height() + Label1->height() + 32;
    btnCardMark = new QPushButton(QStringLiteral("Mark out memory card"), this);
    btnCardMark->setObjectName("btnCardMark");
    btnCardMark->setGeometry(8, buttonTop, 156, 20);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(156 + 16, buttonTop, 156, 20);
    setFixedSize(336, buttonTop + 20 + 8);

    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(btnCardMark, &QPushButton::clicked, this, [this] { btnCardMarkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TCardMarkingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TCardMarkingForm::FormShow() {
    card::Card* c = card_;
    if (c && !shownBefore_) {
        // Where the whole volume leaves no room for the file system, start at the highest
        // share whose area fits.
        const card::MarkingPlan start = card::DefaultMarkingPlan(*c);
        if (start.Valid) {
            const QSignalBlocker block(TrackBar1);
            TrackBar1->setValue(start.Position);
        }
        shownBefore_ = true;
    }
    TrackBar1Change();
}

void TCardMarkingForm::TrackBar1Change() {
    card::Card* c = card_;
    if (!c) {
        return;
    }
    plan_ = card::PlanForPosition(c->VolumeLength(), TrackBar1->value());
    if (plan_.Valid && plan_.Position != TrackBar1->value()) {
        const QSignalBlocker block(TrackBar1);
        TrackBar1->setValue(plan_.Position);
    }
    btnCardMark->setEnabled(plan_.Valid);
    Label1->setText(plan_.Valid ? QString::fromStdString(card::PlanLabel(plan_))
                                : QStringLiteral("The volume is too small for a recording area"));
}

void TCardMarkingForm::btnCardMarkClick() {
    card::Card* c = card_;
    if (!c || !plan_.Valid) {
        return;
    }
    if (Dialogs::MessageDlg(QString::fromStdString(card::MarkOutQuestion(*c)),
                            Dialogs::Kind::Warning, Dialogs::Buttons::YesNo) != QMessageBox::Yes) {
        return;
    }
    tarvel::ui::Nav().ShowMarkingProgress(*c, plan_, [this] { done(QDialog::Accepted); });
}

void TCardMarkingForm::btnCancelClick() {
    reject();
}

TCardMarkingProgress::TCardMarkingProgress() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("Wait..."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Label1 = new QLabel(QStringLiteral("Please wait, card marking in progress"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 8, 304, 20);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 36, 304, 20);
    ProgressBar1->setRange(0, 100);
    setFixedSize(320, 64);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TCardMarkingProgress::~TCardMarkingProgress() {
    Finish();
}

void TCardMarkingProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TCardMarkingProgress::FormShow() {
    ProgressBar1->setValue(0);
    card::Card* c = card_;
    if (!c || !c->Volume() || worker_) {
        QMetaObject::invokeMethod(
            this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
        return;
    }
    worker_ = std::make_unique<card::CardMarkingTh>(*c->Volume(), Plan);
    Timer1->start();
}

void TCardMarkingProgress::Finish() {
    Timer1->stop();
    if (worker_) {
        // Seen ended by the poll (or the window is going, and the marking must end first).
        worker_->RequestStop();
        worker_.reset();
    }
}

void TCardMarkingProgress::Timer1Timer() {
    if (!worker_) {
        Timer1->stop();
        return;
    }
    ProgressBar1->setValue(worker_->MarkPercent());
    if (worker_->MarkFailed()) {
        Finish();
        Dialogs::MessageDlg(QString::fromLatin1(card::kMarkingErrorText), Dialogs::Kind::Error,
                            Dialogs::Buttons::Ok);
        done(QDialog::Rejected);
        return;
    }
    if (worker_->MarkDone()) {
        Finish();
        ProgressBar1->setValue(100);
        Dialogs::MessageDlg(QString::fromLatin1(card::kMarkingDoneText), Dialogs::Kind::Information,
                            Dialogs::Buttons::Ok);
        done(QDialog::Accepted);
    }
}

void TCardMarkingProgress::closeEvent(QCloseEvent* event) {
    // The window goes only when the worker has ended.
    if (worker_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TCardMarkingProgress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
