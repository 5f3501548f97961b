// The settings window: loading from the card, the live labels and timer rules, saving
// through the card and reading back, Cancel writing nothing.

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimeEdit>

#include "card/card.h"
#include "card/recording_settings.h"
#include "forms/settingsunit.h"
#include "gui/gui_fixture.h"

namespace tarvel::gui_test {
namespace {

using SettingsWindowTest = GuiTest;

card::ServiceSector SectorOnCard(const std::string& image) {
    card::Card c(image, false);
    EXPECT_TRUE(c.OpenCardVolume());
    return c.Buffer();
}

// Clicks a check box or radio button on its box, where it takes clicks.
void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

void OpenSettings() {
    QTest::mouseClick(CardOpForm->Button2, Qt::LeftButton);
    ASSERT_TRUE(SettingsForm->isVisible());
    EXPECT_FALSE(CardOpForm->FormActive);
}

TEST_F(SettingsWindowTest, DefaultSectorLoadsAsTheFreshCardsSettings) {
    OpenInCardWindow(MarkedImage());
    OpenSettings();
    TSettingsForm* f = SettingsForm;
    EXPECT_EQ(f->windowTitle(), "Recording settings");
    EXPECT_EQ(f->labelAvQuality->text(), "High");
    EXPECT_TRUE(f->chbxRing->isChecked());
    EXPECT_TRUE(f->chbxTxtOverlay->isChecked());
    EXPECT_TRUE(f->radioMic->isChecked());
    EXPECT_FALSE(f->chbxAGC->isChecked());
    EXPECT_TRUE(f->chbxAGC->isEnabled());
    EXPECT_EQ(f->labelVox->text(), "Disabled");
    for (int r = 0; r < 3; ++r) {
        EXPECT_FALSE(f->chbxTon[r]->isChecked());
        EXPECT_FALSE(f->dtPickerTdmy[r]->isEnabled());
        EXPECT_EQ(f->dtPickerTdmy[r]->date(), QDate(2000, 1, 1));
        EXPECT_EQ(f->dtPickerThm[r]->time(), QTime(0, 0));
        EXPECT_EQ(f->dtPickerTdur[r]->text(), "00:00");
        EXPECT_EQ(f->chbxTw[r]->text(), "every Saturday");  // 01.01.2000
    }
}

TEST_F(SettingsWindowTest, SavedSettingsAreReadBackFromTheCard) {
    const std::string image = MarkedImage();
    EditServiceSector(image, [](card::ServiceSector& ss) {
        ss.set_av_quality_level(3);
        ss.timer(3)[0] = 1;  // the recorder's own slot
        ss.timer(3)[1] = 0x42;
    });
    const card::ServiceSector before = SectorOnCard(image);
    OpenInCardWindow(image);
    OpenSettings();
    TSettingsForm* f = SettingsForm;
    EXPECT_EQ(f->labelAvQuality->text(), "Medium");  // level 3 shows as Medium

    f->trkbar_avqualily->setValue(0);
    EXPECT_EQ(f->labelAvQuality->text(), "Low");
    f->chbxRing->setChecked(false);
    Click(f->chbxAGC);
    f->trkbarAVox->setValue(4);
    EXPECT_EQ(f->labelVox->text(), "Level 4");
    // Row 2: weekly, 2023-06-14 (a Wednesday) 07:05 for 01:30; row 1 stays off but keeps
    // its date.
    f->dtPickerTdmy[2]->setDate(QDate(2030, 6, 12));
    f->dtPickerThm[2]->setTime(QTime(7, 5));
    Click(f->chbxTon[2]);
    f->dtPickerTdmy[2]->setDate(QDate(2023, 6, 14));
    f->dtPickerTdur[2]->setDuration(1, 30);
    EXPECT_EQ(f->chbxTw[2]->text(), "every Wednesday");
    Click(f->chbxTd[2]);
    Click(f->chbxTw[2]);
    EXPECT_FALSE(f->chbxTd[2]->isChecked());
    f->dtPickerTdmy[1]->setDate(QDate(2024, 2, 29));

    QTest::mouseClick(f->btnSave, Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!SettingsForm->Saving(), 20000);
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    EXPECT_TRUE(CardOpForm->FormActive);
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_q), "STAR,EMPTY,EMPTY,OSD");
    EXPECT_EQ(CardOpForm->label_a->text(), "AGC, Vox 4");

    const card::ServiceSector after = SectorOnCard(image);
    EXPECT_EQ(after.av_quality_level(), 2);
    EXPECT_EQ(after.rec_mode_flags() & 1, 0u);
    EXPECT_EQ(after.audio_input_conf(), 1);
    EXPECT_EQ(after.audio_vox_level(), 4);
    const uint8_t* t2 = after.timer(2);
    EXPECT_EQ(std::vector<uint8_t>(t2, t2 + 8),
              (std::vector<uint8_t>{3, 0x05, 0x07, 0x14, 0x06, 0x23, 0x30, 0x01}));
    EXPECT_EQ(after.timer(1)[0], 0);
    EXPECT_EQ(after.timer(1)[3], 0x29);
    EXPECT_EQ(after.timer(1)[5], 0x24);
    // Everything the window does not show passes through.
    EXPECT_TRUE(std::equal(after.timer(3), after.timer(3) + 8, before.timer(3)));
    EXPECT_EQ(after.rsr_sectnum(), before.rsr_sectnum());
    EXPECT_EQ(after.N_sectors_in_rsr(), before.N_sectors_in_rsr());

    // The command line reads the same.
    const test::RunResult cli = test::Run({TARVEL_CLI, "settings", image});
    EXPECT_EQ(cli.exitCode, 0) << cli.err;
    EXPECT_EQ(cli.out,
              "Recording quality: Low\n"
              "Loop recording: off\n"
              "Date/time overlay: on\n"
              "Audio input: Microphone, AGC on\n"
              "AudioVOX: Level 4\n"
              "Timer 1: off, 2000-01-01, start 00:00, duration 00:00\n"
              "Timer 2: off, 2024-02-29, start 00:00, duration 00:00\n"
              "Timer 3: weekly (every Wednesday), 2023-06-14, start 07:05, duration 01:30\n");
}

TEST_F(SettingsWindowTest, LineInputDisablesAgcAndCancelWritesNothing) {
    const std::string image = MarkedImage();
    const std::string before = test::FileDigest(image);
    OpenInCardWindow(image);
    OpenSettings();
    TSettingsForm* f = SettingsForm;
    Click(f->chbxAGC);
    Click(f->radioLine);
    EXPECT_FALSE(f->chbxAGC->isEnabled());
    QTest::mouseClick(f->btnCancel, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(test::FileDigest(image), before);

    // Shown again: nothing of the cancelled edit survives.
    OpenSettings();
    EXPECT_TRUE(f->radioMic->isChecked());
    EXPECT_FALSE(f->chbxAGC->isChecked());
    Click(f->radioLine);
    QTest::mouseClick(f->btnSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!SettingsForm->Saving(), 20000);
    EXPECT_EQ(SectorOnCard(image).audio_input_conf(), 2);
}

TEST_F(SettingsWindowTest, EnablingATimerInThePastMovesItToNow) {
    OpenInCardWindow(MarkedImage());
    OpenSettings();
    TSettingsForm* f = SettingsForm;
    f->Now = [] { return card::LocalDateTime{2026, 3, 4, 10, 20, 30}; };  // a Wednesday
    Click(f->chbxTon[0]);
    EXPECT_EQ(f->dtPickerTdmy[0]->date(), QDate(2026, 3, 4));
    EXPECT_EQ(f->dtPickerThm[0]->time(), QTime(10, 20));
    EXPECT_EQ(f->chbxTw[0]->text(), "every Wednesday");
    EXPECT_TRUE(f->dtPickerTdmy[0]->isEnabled());
    // A start in the future stays; unchecking only disables the row.
    f->dtPickerTdmy[1]->setDate(QDate(2027, 1, 1));
    Click(f->chbxTon[1]);
    EXPECT_EQ(f->dtPickerTdmy[1]->date(), QDate(2027, 1, 1));
    Click(f->chbxTon[1]);
    EXPECT_EQ(f->dtPickerTdmy[1]->date(), QDate(2027, 1, 1));
    EXPECT_FALSE(f->dtPickerTdmy[1]->isEnabled());
}

TEST_F(SettingsWindowTest, AFailedCardWriteIsShown) {
    const std::string image = MarkedImage();
    OpenInCardWindow(image);
    OpenSettings();
    // The card goes away under the window: its volume is closed.
    CardOpForm->card()->CloseCardVolume();
    SettingsForm->trkbarAVox->setValue(2);
    QTest::mouseClick(SettingsForm->btnSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!SettingsForm->Saving(), 20000);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown()[0].kind, Dialogs::Kind::Error);
    EXPECT_EQ(DialogTexts()[0], std::string(kSettingsWriteFailedText) + "\n\nthe card is not open");
    EXPECT_EQ(CardOpForm->label_a->text(), "MIC, Vox 2");  // the buffer holds them
}

}  // namespace
}  // namespace tarvel::gui_test
