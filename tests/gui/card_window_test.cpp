// The card window: buttons by card state, state text, usage bar, status icons, hidden keys,
// closing rules.

#include <unistd.h>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "card/card.h"
#include "forms/sslist.h"
#include "gui/gui_fixture.h"

namespace tarvel::gui_test {
namespace {

using CardWindowTest = GuiTest;

struct Buttons {
    std::string main;
    bool mainEnabled, settings, records;
};

Buttons ButtonsNow() {
    return {CardOpForm->Button1->text().toStdString(), CardOpForm->Button1->isEnabled(),
            CardOpForm->Button2->isEnabled(), CardOpForm->Button3->isEnabled()};
}

void ExpectButtons(const Buttons& want) {
    const Buttons got = ButtonsNow();
    EXPECT_EQ(got.main, want.main);
    EXPECT_EQ(got.mainEnabled, want.mainEnabled);
    EXPECT_EQ(got.settings, want.settings);
    EXPECT_EQ(got.records, want.records);
}

TEST_F(CardWindowTest, FreshCardOffersOnlyMarkingOut) {
    const std::string image = FreshImage();
    OpenInCardWindow(image);
    ExpectButtons({"Mark out card", true, false, false});
    EXPECT_EQ(CardOpForm->Label1->text().toStdString(),
              "Removable media " + image + " is not marked out!\nVolume 64MB");
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_t), "WARNING");
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_q), "EMPTY,EMPTY,EMPTY,EMPTY");
    EXPECT_EQ(CardOpForm->Label2->text().toStdString(), std::string(36, '='));
}

TEST_F(CardWindowTest, MarkedCardShowsItsAreaAndUsage) {
    const std::string image = MarkedImage();
    EditServiceSector(image, [](card::ServiceSector& ss) {
        // A quarter of the ring occupied.
        const uint32_t n = ss.N_sectors_in_rsr();
        ss.set_rec_bgn_sectnum(ss.rsr_sectnum());
        ss.set_rec_end_sectnum(ss.rsr_sectnum() + n / 4);
    });
    OpenInCardWindow(image);
    ExpectButtons({"Clear card", true, true, true});
    const std::string text = CardOpForm->Label1->text().toStdString();
    EXPECT_EQ(text.rfind("Removable media " + image + " is marked out.\nRecords area: ", 0), 0u)
        << text;
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_q), "STAR,STAR,STAR,OSD");
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_f), "RING");
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_a), "MIC");
    EXPECT_EQ(CardOpForm->label_a->text(), "MIC");
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_t), "EMPTY");

    const std::string occupied = CardOpForm->Label2->text().toStdString();
    EXPECT_EQ(occupied.rfind(" Occup.: ", 0), 0u) << occupied;
    // The bar: a quarter of its inner width filled.
    const QImage bar = CardOpForm->Image1->pixmap().toImage();
    const int w = bar.width();
    EXPECT_NE(bar.pixelColor(w / 8, bar.height() / 2), QColor(Qt::white));
    EXPECT_EQ(bar.pixelColor(w / 2, bar.height() / 2), QColor(Qt::white));

    // A click on the bar flips to the free space and back.
    QTest::mouseClick(CardOpForm->Label2, Qt::LeftButton);
    EXPECT_EQ(CardOpForm->Label2->text().toStdString().rfind(" Free: ", 0), 0u);
    QTest::mouseClick(CardOpForm->Image1, Qt::LeftButton);
    EXPECT_EQ(CardOpForm->Label2->text().toStdString(), occupied);
}

TEST_F(CardWindowTest, ForeignCardOffersFormatting) {
    const std::string image = FreshImage();
    test::PutFile(image, 0, "NOTES.TXT", 4096);
    OpenInCardWindow(image);
    ExpectButtons({"Format card", true, false, false});
    EXPECT_EQ(CardOpForm->Label1->text().toStdString(),
              "Removable media " + image + " is not formatted!\nVolume 64MB");
}

TEST_F(CardWindowTest, ImageDirectoryOffersRecordsOnly) {
    const std::string dir = ImageDirectory(MarkedImage());
    OpenInCardWindow(dir);
    ExpectButtons({"Clear card", false, false, true});
    const std::string text = CardOpForm->Label1->text().toStdString();
    EXPECT_EQ(text.rfind("SD-card image is marked out.\nRecords area: ", 0), 0u) << text;
    EXPECT_FALSE(RemovableDrivesSelectForm->ExitOnCardClose);
}

TEST_F(CardWindowTest, IconsFollowQualityAndAudioInput) {
    const std::string image = MarkedImage();
    struct Case {
        uint8_t quality, osd, input, vox;
        uint32_t loop;
        uint8_t timerMode;
        const char* stars;
        const char* loopIcon;
        const char* audio;
        const char* timer;
    } cases[] = {
        {0, 1, 0, 0, 1, 0, "STAR,STAR,STAR,OSD", "RING", "MIC", "EMPTY"},
        {1, 0, 1, 3, 0, 1, "STAR,STAR,EMPTY,EMPTY", "WALL", "AGC, Vox 3", "CLOCK"},
        {2, 0, 2, 0, 1, 3, "STAR,EMPTY,EMPTY,EMPTY", "RING", "LINE", "CLOCK"},
        {3, 4, 3, 9, 0, 0, "STAR,STAR,STAR,OSD", "WALL", "MIC, Vox 9", "EMPTY"},
    };
    for (const Case& c : cases) {
        EditServiceSector(image, [&](card::ServiceSector& ss) {
            ss.set_av_quality_level(c.quality);
            ss.set_osd_flags(c.osd);
            ss.set_audio_input_conf(c.input);
            ss.set_audio_vox_level(c.vox);
            ss.set_rec_mode_flags(c.loop);
            ss.timer(1)[0] = c.timerMode;
        });
        OpenInCardWindow(image);
        EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_q), c.stars) << int(c.quality);
        EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_f), c.loopIcon);
        EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_a), "MIC");
        EXPECT_EQ(CardOpForm->label_a->text(), c.audio);
        EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_t), c.timer);
        CardOpForm->Button4Click();
        QTRY_VERIFY(!CardOpForm->isVisible());
    }
}

TEST_F(CardWindowTest, HiddenKeysActOnlyWhereAllowed) {
    // Not marked out: Ctrl+E does nothing; Ctrl+R finds no cleared ring on a fresh card's
    // default sector either way, and Ctrl+I dumps it.
    OpenInCardWindow(FreshImage());
    QTest::keyClick(CardOpForm->Button1, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    QTest::keyClick(CardOpForm->Button1, Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown()[0].kind, Dialogs::Kind::Plain);
    EXPECT_EQ(DialogTexts()[0].rfind("rec_bgn/end_sectnum: [-1 : -1]\n == [0ss : 0ss]", 0), 0u)
        << DialogTexts()[0];
    CardOpForm->Button4Click();
    QTRY_VERIFY(!CardOpForm->isVisible());

    // A ring that is not cleared: Ctrl+R does nothing, without a question.
    const std::string image = MarkedImage();
    EditServiceSector(image, [](card::ServiceSector& ss) {
        ss.set_rec_bgn_sectnum(ss.rsr_sectnum());
        ss.set_rec_end_sectnum(ss.rsr_sectnum() + 512);
    });
    OpenInCardWindow(image);
    Dialogs::clearShown();
    QTest::keyClick(CardOpForm->Button1, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    // Without Ctrl the letters are nothing either.
    QTest::keyClick(CardOpForm->Button1, Qt::Key_I);
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    // Ctrl+N: the service sector list, modal over the card window.
    QTest::keyClick(CardOpForm->Button1, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(ssList->isVisible());
    EXPECT_TRUE(ssList->Label3->text().startsWith("N_s_s = "));
}

TEST_F(CardWindowTest, ClosingARealCardEndsTheProgramSelectMediaDoesNot) {
    RemovableDrivesSelectForm->show();
    const std::string image = FreshImage();
    OpenInCardWindow(image);
    EXPECT_TRUE(RemovableDrivesSelectForm->ExitOnCardClose);
    CardOpForm->Button4Click();
    QTRY_VERIFY_WITH_TIMEOUT(RemovableDrivesSelectForm->isVisible(), 3000);
    EXPECT_FALSE(RemovableDrivesSelectForm->ExitOnCardClose);

    OpenInCardWindow(image);
    CardOpForm->close();
    QTRY_VERIFY(!CardOpForm->isVisible());
    // The next tick of the media list ends the program instead of showing the list.
    QTest::qWait(600);
    EXPECT_FALSE(RemovableDrivesSelectForm->isVisible());
    EXPECT_FALSE(RemovableDrivesSelectForm->Timer1->isActive());
}

TEST_F(CardWindowTest, VolumeThatCannotBeOpenedGoesBackToTheList) {
    RemovableDrivesSelectForm->ExitOnCardClose = true;
    RemovableDrivesSelectForm->OpenMediaPath(QString::fromStdString(dir_ / "gone.img"));
    WaitForCardWindow();
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{card::kCannotOpenMediaText});
    EXPECT_EQ(Dialogs::shown()[0].kind, Dialogs::Kind::Error);
    QTRY_VERIFY(!CardOpForm->isVisible());
    EXPECT_FALSE(RemovableDrivesSelectForm->ExitOnCardClose);
    QTRY_VERIFY_WITH_TIMEOUT(RemovableDrivesSelectForm->isVisible(), 3000);
}

}  // namespace
}  // namespace tarvel::gui_test
