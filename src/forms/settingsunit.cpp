#include "forms/settingsunit.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QTimeEdit>

#include "card/card.h"
#include "ui/dialogs.h"
#include "ui/form_support.h"

namespace base = tarvel::base;
namespace card = tarvel::card;

namespace {

constexpr int kClientWidth = 552;

QSlider* TrackBar(QWidget* parent, int max) {
    auto* bar = new QSlider(Qt::Horizontal, parent);
    bar->setRange(0, max);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setTickInterval(1);
    return bar;
}

}  // namespace

TDurationEdit::TDurationEdit(QWidget* parent) : QSpinBox(parent) {
    setRange(0, card::kDurationMaxHours * 60 + 59);
    setWrapping(false);
    setAccelerated(true);
}

void TDurationEdit::stepBy(int steps) {
    // Up to the colon the hours, after it the minutes, as in a time picker.
    const bool hoursPart = lineEdit()->cursorPosition() <= lineEdit()->text().indexOf(':');
    setValue(value() + steps * (hoursPart ? 60 : 1));
}

QString TDurationEdit::textFromValue(int v) const {
    return QStringLiteral("%1:%2")
        .arg(v / 60, 2, 10, QLatin1Char('0'))
        .arg(v % 60, 2, 10, QLatin1Char('0'));
}

int TDurationEdit::valueFromText(const QString& text) const {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    const int h = parts.value(0).toInt();
    const int m = parts.size() > 1 ? parts.value(1).toInt() : 0;
    return h * 60 + m;
}

QValidator::State TDurationEdit::validate(QString& input, int& pos) const {
    (void)pos;
    const QStringList parts = input.trimmed().split(QLatin1Char(':'));
    if (parts.size() > 2) {
        return QValidator::Invalid;
    }
    for (const QString& part : parts) {
        if (part.size() > 2) {
            return QValidator::Invalid;
        }
        for (QChar c : part) {
            if (!c.isDigit()) {
                return QValidator::Invalid;
            }
        }
    }
    if (parts.size() < 2 || parts[0].isEmpty() || parts[1].size() != 2) {
        return QValidator::Intermediate;
    }
    return parts[1].toInt() < 60 ? QValidator::Acceptable : QValidator::Invalid;
}

TSettingsForm::TSettingsForm() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("Recording settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    Now = [] { return card::LocalNow(); };

    GroupBox2 = new QGroupBox(QStringLiteral("Recording quality"), this);
    GroupBox2->setObjectName("GroupBox2");
    trkbar_avqualily = TrackBar(GroupBox2, card::kQualityHigh);
    trkbar_avqualily->setObjectName("trkbar_avqualily");
    labelAvQuality = new QLabel(GroupBox2);
    labelAvQuality->setObjectName("labelAvQuality");
    chbxRing = new QCheckBox(QStringLiteral("Loop recording"), this);
    chbxRing->setObjectName("chbxRing");
    chbxTxtOverlay = new QCheckBox(QStringLiteral("Date/time overlay"), this);
    chbxTxtOverlay->setObjectName("chbxTxtOverlay");
    GroupBox3 = new QGroupBox(QStringLiteral("Audio input"), this);
    GroupBox3->setObjectName("GroupBox3");
    radioMic = new QRadioButton(QStringLiteral("Microphone"), GroupBox3);
    radioMic->setObjectName("radioMic");
    radioLine = new QRadioButton(QStringLiteral("Line input"), GroupBox3);
    radioLine->setObjectName("radioLine");
    chbxAGC = new QCheckBox(QStringLiteral("AGC"), GroupBox3);
    chbxAGC->setObjectName("chbxAGC");
    GroupBox1 = new QGroupBox(QStringLiteral("AudioVOX"), this);
    GroupBox1->setObjectName("GroupBox1");
    trkbarAVox = TrackBar(GroupBox1, card::kVoxMax);
    trkbarAVox->setObjectName("trkbarAVox");
    labelVox = new QLabel(GroupBox1);
    labelVox->setObjectName("labelVox");
    GroupBox4 = new QGroupBox(QStringLiteral("Start record timers"), this);
    GroupBox4->setObjectName("GroupBox4");
    Label5 = new QLabel(QStringLiteral("Enable"), GroupBox4);
    Label5->setObjectName("Label5");
    Label3 = new QLabel(QStringLiteral("Date/time"), GroupBox4);
    Label3->setObjectName("Label3");
    Label4 = new QLabel(QStringLiteral("Duration"), GroupBox4);
    Label4->setObjectName("Label4");
    for (int r = 0; r < card::kTimerRows; ++r) {
        chbxTon[r] = new QCheckBox(GroupBox4);
        chbxTon[r]->setObjectName(QStringLiteral("chbxT%1on").arg(r + 1));
        dtPickerTdmy[r] = new QDateEdit(GroupBox4);
        dtPickerTdmy[r]->setObjectName(QStringLiteral("dtPickerT%1dmy").arg(r + 1));
        dtPickerTdmy[r]->setCalendarPopup(true);
        dtPickerTdmy[r]->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        dtPickerTdmy[r]->setDateRange(QDate(2000, 1, 1), QDate(2099, 12, 31));
        dtPickerThm[r] = new QTimeEdit(GroupBox4);
        dtPickerThm[r]->setObjectName(QStringLiteral("dtPickerT%1hm").arg(r + 1));
        dtPickerThm[r]->setDisplayFormat(QStringLiteral("HH:mm"));
        dtPickerTdur[r] = new TDurationEdit(GroupBox4);
        dtPickerTdur[r]->setObjectName(QStringLiteral("dtPickerT%1dur").arg(r + 1));
        chbxTd[r] = new QCheckBox(QStringLiteral("every day"), GroupBox4);
        chbxTd[r]->setObjectName(QStringLiteral("chbxT%1d").arg(r + 1));
        chbxTw[r] = new QCheckBox(QString::fromLatin1(card::kWeeklyCaptionUnknown), GroupBox4);
        chbxTw[r]->setObjectName(QStringLiteral("chbxT%1w").arg(r + 1));

        connect(chbxTon[r], &QCheckBox::clicked, this, [this, r] { chbxTonClick(chbxTon[r]); });
        connect(chbxTd[r], &QCheckBox::clicked, this, [this] { chbxTdClick(); });
        connect(chbxTw[r], &QCheckBox::clicked, this, [this] { chbxTwClick(); });
        connect(dtPickerTdmy[r], &QDateEdit::dateChanged, this, [this] { dtPickerTdmyChange(); });
    }
    btnSave = new QPushButton(QStringLiteral("Save settings"), this);
    btnSave->setObjectName("btnSave");
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    btnSave->setAutoDefault(false);
    btnCancel->setAutoDefault(false);

    connect(trkbar_avqualily, &QSlider::valueChanged, this, [this] { trkbar_avqualilyChange(); });
    connect(trkbarAVox, &QSlider::valueChanged, this, [this] { trkbarAVoxChange(); });
    connect(radioMic, &QRadioButton::clicked, this, [this] { radioMicClick(); });
    connect(radioLine, &QRadioButton::clicked, this, [this] { radioMicClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    trkbar_avqualily->setValue(card::kQualityHigh);
    trkbarAVox->setValue(card::kVoxMax);
    trkbar_avqualilyChange();
    trkbarAVoxChange();
    resize(kClientWidth, 300);
    LayOut();
}

void TSettingsForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void TSettingsForm::LayOut() {
    const int cw = kClientWidth;
    const int fontHeight = QFontMetrics(font()).height();
    const int boxHeight = fontHeight * 3 / 2 + 2;
    const int left = (cw - 24) * 6 / 16;
    const int timersWidth = (cw - 24) * 10 / 16;
    const int titleTop = fontHeight + 6;  // below a group's title

    GroupBox2->setGeometry(8, 8, left, titleTop + 54);
    trkbar_avqualily->setGeometry(8, titleTop, left - 16, 28);
    labelAvQuality->setGeometry(8, titleTop + 30, left - 16, fontHeight + 4);
    chbxRing->setGeometry(8, GroupBox2->geometry().bottom() + 1 + 8, left, boxHeight);
    chbxTxtOverlay->setGeometry(8, chbxRing->geometry().bottom() + 1 + 8, left, boxHeight);
    GroupBox3->setGeometry(8, chbxTxtOverlay->geometry().bottom() + 1 + 12, left,
                           titleTop + 3 * (boxHeight + 2) + 4);
    radioMic->setGeometry(8, titleTop, left - 16, boxHeight);
    chbxAGC->setGeometry(24, titleTop + boxHeight + 2, left - 32, boxHeight);
    radioLine->setGeometry(8, titleTop + 2 * (boxHeight + 2), left - 16, boxHeight);
    GroupBox1->setGeometry(8, GroupBox3->geometry().bottom() + 1 + 8, left, titleTop + 54);
    trkbarAVox->setGeometry(8, titleTop, left - 16, 28);
    labelVox->setGeometry(8, titleTop + 30, left - 16, fontHeight + 4);
    const int columnBottom = GroupBox1->geometry().bottom() + 1;

    GroupBox4->setGeometry(8 + left + 16, 8, timersWidth, columnBottom - 8);
    const int xOn = 12;
    const int xDate = 52;
    const int xTime = 160;
    const int xDur = 236;
    Label5->setGeometry(xOn - 4, titleTop, 44, fontHeight + 2);
    Label3->setGeometry(xDate, titleTop, 100, fontHeight + 2);
    Label4->setGeometry(xDur, titleTop, 70, fontHeight + 2);
    const int rowsTop = titleTop + fontHeight + 8;
    const int pitch = (GroupBox4->height() - rowsTop - 6) / card::kTimerRows;
    for (int r = 0; r < card::kTimerRows; ++r) {
        const int y = rowsTop + r * pitch;
        chbxTon[r]->setGeometry(xOn + 6, y + 3, 20, boxHeight);
        dtPickerTdmy[r]->setGeometry(xDate, y, 100, 22);
        dtPickerThm[r]->setGeometry(xTime, y, 64, 22);
        dtPickerTdur[r]->setGeometry(xDur, y, 64, 22);
        chbxTd[r]->setGeometry(xDate, y + 26, 100, boxHeight);
        chbxTw[r]->setGeometry(xTime, y + 26, timersWidth - xTime - 4, boxHeight);
    }
    const int buttonWidth = (cw - 24) / 2;
    const int buttonTop = columnBottom + 8;
    btnSave->setGeometry(8, buttonTop, buttonWidth, 22);
    btnCancel->setGeometry(8 + buttonWidth + 8, buttonTop, buttonWidth, 22);
    setFixedSize(cw, buttonTop + 22 + 8);
}

void TSettingsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TSettingsForm::FormShow() {
    loaded_ = card_ ? card::LoadRecordingSettings(card_->Buffer()) : card::RecordingSettings{};
    ToControls(loaded_);
    btnSave->setEnabled(true);
    btnCancel->setEnabled(true);
}

void TSettingsForm::ToControls(const card::RecordingSettings& s) {
    filling_ = true;
    trkbar_avqualily->setValue(s.quality);
    chbxRing->setChecked(s.loopRecording);
    chbxTxtOverlay->setChecked(s.overlay);
    radioMic->setChecked(s.audioInput == card::AudioInput::Microphone);
    radioLine->setChecked(s.audioInput == card::AudioInput::Line);
    chbxAGC->setChecked(s.agc);
    chbxAGC->setEnabled(card::AgcAvailable(s));
    trkbarAVox->setValue(s.voxLevel);
    for (int r = 0; r < card::kTimerRows; ++r) {
        const card::TimerRow& row = s.timers[r];
        chbxTon[r]->setChecked(row.enabled);
        chbxTd[r]->setChecked(row.everyDay());
        chbxTw[r]->setChecked(row.weekly());
        dtPickerTdmy[r]->setDate(QDate(row.year, row.month, row.day));
        dtPickerThm[r]->setTime(QTime(row.hour, row.minute));
        dtPickerTdur[r]->setDuration(row.durationHours, row.durationMinutes);
        chbxTw[r]->setText(QString::fromStdString(card::WeeklyCaption(row)));
    }
    filling_ = false;
    trkbar_avqualilyChange();
    trkbarAVoxChange();
    EnableTimerRows();
}

card::RecordingSettings TSettingsForm::FromControls() const {
    card::RecordingSettings s = loaded_;
    s.quality = trkbar_avqualily->value();
    s.loopRecording = chbxRing->isChecked();
    s.overlay = chbxTxtOverlay->isChecked();
    s.audioInput = radioLine->isChecked() ? card::AudioInput::Line : card::AudioInput::Microphone;
    s.agc = chbxAGC->isChecked();
    s.voxLevel = trkbarAVox->value();
    for (int r = 0; r < card::kTimerRows; ++r) {
        card::TimerRow& row = s.timers[r];
        row.enabled = chbxTon[r]->isChecked();
        row.repeat = chbxTw[r]->isChecked()   ? card::TimerRepeat::Weekly
                     : chbxTd[r]->isChecked() ? card::TimerRepeat::EveryDay
                                              : card::TimerRepeat::Once;
        const QDate date = dtPickerTdmy[r]->date();
        row.year = date.year();
        row.month = date.month();
        row.day = date.day();
        const QTime start = dtPickerThm[r]->time();
        row.hour = start.hour();
        row.minute = start.minute();
        row.durationHours = dtPickerTdur[r]->hours();
        row.durationMinutes = dtPickerTdur[r]->minutes();
    }
    return s;
}

void TSettingsForm::EnableTimerRows() {
    for (int r = 0; r < card::kTimerRows; ++r) {
        const bool on = chbxTon[r]->isChecked();
        for (QWidget* w :
             {static_cast<QWidget*>(chbxTd[r]), static_cast<QWidget*>(chbxTw[r]),
              static_cast<QWidget*>(dtPickerTdmy[r]), static_cast<QWidget*>(dtPickerThm[r]),
              static_cast<QWidget*>(dtPickerTdur[r])}) {
            w->setEnabled(on);
        }
    }
}

void TSettingsForm::trkbar_avqualilyChange() {
    labelAvQuality->setText(QString::fromStdString(card::QualityLabel(trkbar_avqualily->value())));
}

void TSettingsForm::trkbarAVoxChange() {
    labelVox->setText(QString::fromStdString(card::VoxLabel(trkbarAVox->value())));
}

void TSettingsForm::radioMicClick() {
    chbxAGC->setEnabled(card::AgcAvailable(FromControls()));
}

void TSettingsForm::dtPickerTdmyChange() {
    if (filling_) {
        return;
    }
    const card::RecordingSettings s = FromControls();
    for (int r = 0; r < card::kTimerRows; ++r) {
        chbxTw[r]->setText(QString::fromStdString(card::WeeklyCaption(s.timers[r])));
    }
}

void TSettingsForm::chbxTonClick(QObject* sender) {
    card::RecordingSettings s = FromControls();
    for (int r = 0; r < card::kTimerRows; ++r) {
        if (sender == chbxTon[r] && chbxTon[r]->isChecked()) {
            card::TimerRow row = s.timers[r];
            row.enabled = false;
            if (card::SetTimerEnabled(row, true, Now())) {
                filling_ = true;
                dtPickerTdmy[r]->setDate(QDate(row.year, row.month, row.day));
                dtPickerThm[r]->setTime(QTime(row.hour, row.minute));
                filling_ = false;
                dtPickerTdmyChange();
            }
        }
    }
    EnableTimerRows();
}

void TSettingsForm::chbxTdClick() {
    for (int r = 0; r < card::kTimerRows; ++r) {
        if (chbxTd[r]->isChecked()) {
            card::TimerRow row;
            row.repeat =
                chbxTw[r]->isChecked() ? card::TimerRepeat::Weekly : card::TimerRepeat::Once;
            card::SetEveryDay(row, true);
            chbxTw[r]->setChecked(row.weekly());
        }
    }
}

void TSettingsForm::chbxTwClick() {
    for (int r = 0; r < card::kTimerRows; ++r) {
        if (chbxTw[r]->isChecked()) {
            card::TimerRow row;
            row.repeat =
                chbxTd[r]->isChecked() ? card::TimerRepeat::EveryDay : card::TimerRepeat::Once;
            card::SetWeekly(row, true);
            chbxTd[r]->setChecked(row.everyDay());
        }
    }
}

void TSettingsForm::btnSaveClick() {
    if (!card_) {
        reject();
        return;
    }
    if (jobs_.Busy()) {
        return;
    }
    // The write (two sectors and the card's flush) may be slow in a slow reader: a job.
    btnSave->setEnabled(false);
    btnCancel->setEnabled(false);
    setCursor(Qt::BusyCursor);
    const card::RecordingSettings settings = FromControls();
    jobs_.Start(
        "save settings",
        [c = card_, settings](base::JobControl&) {
            return card::SaveSettingsToCard(*c, settings)
                       ? base::Outcome::Success()
                       : base::Outcome::Failure(kSettingsWriteFailedText, 0, c->WriteProblem());
        },
        [this](const base::Outcome& outcome) { SaveEnded(outcome); });
}

void TSettingsForm::SaveEnded(const base::Outcome& outcome) {
    unsetCursor();
    btnSave->setEnabled(true);
    btnCancel->setEnabled(true);
    if (!outcome.Ok()) {
        // The buffer holds the new settings either way; the card does not.
        Dialogs::MessageDlg(OutcomeText(outcome), Dialogs::Kind::Error, Dialogs::Buttons::Ok);
    }
    accept();
}

void TSettingsForm::done(int result) {
    // Not while the card is being written: the card window shows the settings once this
    // window is gone.
    if (jobs_.Busy()) {
        return;
    }
    QDialog::done(result);
}

void TSettingsForm::btnCancelClick() {
    reject();
}
