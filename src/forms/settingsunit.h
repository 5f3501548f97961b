#pragma once
// The recording settings window: quality, loop recording, overlay, audio input with AGC,
// the VOX level and three start timers of the card's service sector. Showing loads them
// from the card window's buffer; "Save settings" writes them to the card; "Cancel" drops
// them.

#include <QDialog>
#include <QSpinBox>
#include <array>
#include <functional>

#include "card/recording_settings.h"
#include "ui/job_runner.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimeEdit;

// A timer's duration as "HH:mm", 00:00 to 99:59: everything a timer slot can hold (a time of
// day picker stops at 23:59). The arrows step the hours or the minutes, by the cursor.
class TDurationEdit : public QSpinBox {
  public:
    explicit TDurationEdit(QWidget* parent = nullptr);
    int hours() const { return value() / 60; }
    int minutes() const { return value() % 60; }
    void setDuration(int hours, int minutes) { setValue(hours * 60 + minutes); }
    void stepBy(int steps) override;

  protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

inline constexpr char kSettingsWriteFailedText[] =
    "An error has occurred during attempt to write the settings to the card!";

class TSettingsForm : public QDialog {
  public:
    TSettingsForm();

    // The card whose settings the next showing edits.
    void SetCard(tarvel::card::Card* card) { card_ = card; }
    // "Save settings" writes the card: a job, during which the window stays live with its
    // buttons disabled; it closes when the write has ended.
    bool Saving() const { return jobs_.Busy(); }

    QGroupBox* GroupBox2;
    QSlider* trkbar_avqualily;
    QLabel* labelAvQuality;
    QCheckBox* chbxRing;
    QCheckBox* chbxTxtOverlay;
    QGroupBox* GroupBox3;
    QRadioButton* radioMic;
    QRadioButton* radioLine;
    QCheckBox* chbxAGC;
    QGroupBox* GroupBox1;
    QSlider* trkbarAVox;
    QLabel* labelVox;
    QGroupBox* GroupBox4;
    QLabel* Label5;
    QLabel* Label3;
    QLabel* Label4;
    QPushButton* btnSave;
    QPushButton* btnCancel;

    // The timer columns, by row.
    std::array<QCheckBox*, tarvel::card::kTimerRows> chbxTon;
    std::array<QCheckBox*, tarvel::card::kTimerRows> chbxTd;
    std::array<QCheckBox*, tarvel::card::kTimerRows> chbxTw;
    std::array<QDateEdit*, tarvel::card::kTimerRows> dtPickerTdmy;
    std::array<QTimeEdit*, tarvel::card::kTimerRows> dtPickerThm;
    std::array<TDurationEdit*, tarvel::card::kTimerRows> dtPickerTdur;

    // The clock that enabling a timer compares with; tests set their own.
    std::function<tarvel::card::LocalDateTime()> Now;

    void FormShow();
    void btnSaveClick();
    void btnCancelClick();
    void radioMicClick();
    void trkbar_avqualilyChange();
    void trkbarAVoxChange();
    void dtPickerTdmyChange();
    void chbxTonClick(QObject* sender);
    void chbxTdClick();
    void chbxTwClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

  private:
    void LayOut();
    // The controls into the settings and back.
    tarvel::card::RecordingSettings FromControls() const;
    void ToControls(const tarvel::card::RecordingSettings& s);
    void EnableTimerRows();

    void SaveEnded(const tarvel::base::Outcome& outcome);

    tarvel::card::Card* card_ = nullptr;
    tarvel::card::RecordingSettings loaded_;
    bool filling_ = false;
    tarvel::ui::JobRunner jobs_{this};
};
