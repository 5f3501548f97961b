// The card window's commands through the windows: marking out, clearing, the full
// clearing, the records recovery, formatting and the service sector list.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

#include "card/card.h"
#include "forms/cardmarking.h"
#include "forms/sslist.h"
#include "gui/gui_fixture.h"
#include "media/slow_card.h"

namespace tarvel::gui_test {
namespace {

using CardCommandsTest = GuiTest;

card::ServiceSector SectorOnCard(const std::string& image) {
    card::Card c(image, false);
    EXPECT_TRUE(c.OpenCardVolume());
    return c.Buffer();
}

TEST_F(CardCommandsTest, MarkingOutThroughTheWindows) {
    const std::string image = FreshImage();
    OpenInCardWindow(image);
    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
    ASSERT_TRUE(CardMarkingForm->isVisible());
    EXPECT_FALSE(CardOpForm->FormActive);
    CardMarkingForm->TrackBar1->setValue(50);
    EXPECT_EQ(CardMarkingForm->Label1->text().toStdString(), "50% = 32MB");

    // No: nothing happens.
    QTest::mouseClick(CardMarkingForm->btnCardMark, Qt::LeftButton);
    EXPECT_EQ(DialogTexts(),
              std::vector<std::string>{"Do you really want to mark out\nthe formatted removable "
                                       "media " +
                                       image + " ?"});
    EXPECT_TRUE(CardMarkingForm->isVisible());
    EXPECT_FALSE(CardMarkingProgress->isVisible());

    Dialogs::clearShown();
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(CardMarkingForm->btnCardMark, Qt::LeftButton);
    EXPECT_TRUE(CardMarkingProgress->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!CardMarkingProgress->isVisible(), 20000);
    EXPECT_EQ(CardMarkingProgress->ProgressBar1->value(), 100);
    QTRY_VERIFY(!CardMarkingForm->isVisible());
    WaitForCardWindow();
    ASSERT_EQ(DialogTexts().size(), 2u);
    EXPECT_EQ(DialogTexts()[1], "Card marking is done.");
    EXPECT_EQ(Dialogs::shown()[1].kind, Dialogs::Kind::Information);

    EXPECT_TRUE(CardOpForm->FormActive);
    EXPECT_EQ(CardOpForm->Button1->text(), "Clear card");
    EXPECT_TRUE(CardOpForm->Button2->isEnabled());
    EXPECT_TRUE(CardOpForm->Label1->text().contains("Records area: 32MB of 64MB"));
    CardOpForm->Button4Click();
    QTRY_VERIFY(!CardOpForm->isVisible());

    const test::RunResult fsck = test::Run({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    const card::ServiceSector ss = SectorOnCard(image);
    EXPECT_EQ(ss.N_sectors_in_rsr(), 32 * kMiB / 512);
}

TEST_F(CardCommandsTest, TheProgressBarMovesWhileTheWorkerRuns) {
    // A card in a slow reader, so that the marking lasts several polls of the bar on any
    // machine; without it a fast machine may end the marking before the first poll.
    const std::string image = FreshImage();
    media::slow_card::Set(media::SlowCardTiming{});
    OpenInCardWindow(image);
    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
    CardMarkingForm->TrackBar1->setValue(50);
    std::vector<int> shown;
    QObject::connect(CardMarkingProgress->ProgressBar1, &QProgressBar::valueChanged,
                     [&shown](int value) { shown.push_back(value); });
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(CardMarkingForm->btnCardMark, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!CardMarkingProgress->isVisible(), 60000);
    EXPECT_EQ(DialogTexts().back(), "Card marking is done.");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 100);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](int v) { return v > 0 && v < 100; }))
        << "the bar went straight to the end";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    QTRY_COMPARE(CardOpForm->Button1->text(), QString("Clear card"));
}

TEST_F(CardCommandsTest, CancelledMarkingLeavesTheCardEmpty) {
    const std::string image = FreshImage();
    const std::string before = test::FileDigest(image);
    OpenInCardWindow(image);
    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
    QTest::mouseClick(CardMarkingForm->btnCancel, Qt::LeftButton);
    QTRY_VERIFY(!CardMarkingForm->isVisible());
    WaitForCardWindow();
    EXPECT_EQ(CardOpForm->Button1->text(), "Mark out card");
    CardOpForm->Button4Click();
    QTRY_VERIFY(!CardOpForm->isVisible());
    EXPECT_EQ(test::FileDigest(image), before);
}

TEST_F(CardCommandsTest, ClearingAndRecovery) {
    const std::string image = MarkedImage();
    uint32_t rsr = 0;
    EditServiceSector(image, [&](card::ServiceSector& ss) {
        rsr = ss.rsr_sectnum();
        ss.set_rec_bgn_sectnum(rsr + 10 * 256);
        ss.set_rec_end_sectnum(rsr + 40 * 256);
    });
    OpenInCardWindow(image);

    // No: nothing is written.
    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"Do you really want to delete\nall "
                                                      "recordings on the memory card " +
                                                      image + " ?"});
    EXPECT_EQ(SectorOnCard(image).rec_bgn_sectnum(), rsr + 10 * 256);

    Dialogs::clearShown();
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
    WaitForCardWindow();
    ASSERT_EQ(DialogTexts().size(), 2u);
    EXPECT_EQ(DialogTexts()[1], "The card is clear.");
    EXPECT_EQ(SectorOnCard(image).rec_bgn_sectnum(), rsr + 40 * 256);
    EXPECT_TRUE(CardOpForm->Label2->text().startsWith(" Occup.: 0B of "));

    // Recovery on the cleared ring: the end moves one slot back. An image file is one the
    // media list never shows: the window reads it again and stays.
    RemovableDrivesSelectForm->AutoOpen = false;
    Dialogs::clearShown();
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::keyClick(CardOpForm->Button1, Qt::Key_R, Qt::ControlModifier);
    WaitForCardWindow();
    ASSERT_EQ(DialogTexts().size(), 2u);
    EXPECT_EQ(DialogTexts()[0],
              "Do you really want to attempt to recover\nall the possible records\non the card " +
                  image + " ?");
    EXPECT_EQ(DialogTexts()[1], "Records recovery attempt made.");
    EXPECT_TRUE(CardOpForm->isVisible());
    EXPECT_FALSE(RemovableDrivesSelectForm->AutoOpen);
    card::ServiceSector ss = SectorOnCard(image);
    EXPECT_EQ(ss.rec_bgn_sectnum(), rsr + 40 * 256);
    EXPECT_EQ(ss.rec_end_sectnum(), rsr + 39 * 256);
    // It shows the recovered ring, and its records open.
    EXPECT_FALSE(CardOpForm->Label2->text().startsWith(" Occup.: 0B of "));
    EXPECT_TRUE(CardOpForm->Button3->isEnabled());

    // The full clearing.
    Dialogs::clearShown();
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::keyClick(CardOpForm->Button1, Qt::Key_E, Qt::ControlModifier);
    WaitForCardWindow();
    ASSERT_EQ(DialogTexts().size(), 2u);
    EXPECT_EQ(DialogTexts()[0],
              "Do you really want to delete\nall recordings on the memory card " + image + " ?!");
    EXPECT_EQ(DialogTexts()[1], "The card is clear!");
    ss = SectorOnCard(image);
    EXPECT_EQ(ss.rec_bgn_sectnum(), card::kUnset);
    EXPECT_EQ(ss.rec_end_sectnum(), card::kUnset);
}

TEST_F(CardCommandsTest, FormattingAForeignCardAfterTheQuestion) {
    const std::string image = FreshImage();
    test::PutFile(image, 0, "NOTES.TXT", 4096);
    OpenInCardWindow(image);
    ASSERT_EQ(CardOpForm->Button1->text(), "Format card");

    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);  // answered No
    ASSERT_EQ(DialogTexts().size(), 1u);
    EXPECT_EQ(
        DialogTexts()[0].rfind("Do you really want to format\nthe removable media " + image, 0),
        0u);
    EXPECT_EQ(CardOpForm->Button1->text(), "Format card");

    Dialogs::clearShown();
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(CardOpForm->Button1->text(), QString("Mark out card"), 10000);
    EXPECT_TRUE(CardOpForm->Button1->isEnabled());
    EXPECT_EQ(DialogTexts().size(), 1u);
    const test::RunResult dir = test::Run({"mdir", "-b", "-i", image, "::"});
    EXPECT_EQ(dir.out.find("NOTES"), std::string::npos) << dir.out;
}

TEST_F(CardCommandsTest, ServiceSectorListFillsWithoutBlocking) {
    const std::string image = MarkedImage();
    OpenInCardWindow(image);
    const uint32_t ring = CardOpForm->card()->Ring().RingSlots;
    ASSERT_GT(ring, 0u);
    QTest::keyClick(CardOpForm->Button1, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(ssList->isVisible());
    EXPECT_EQ(
        ssList->Label3->text().toStdString().rfind("N_s_s = " + std::to_string(ring) + " = 0x", 0),
        0u);

    struct Case {
        const char* first;
        const char* count;
        std::string wantFirst;
        std::string wantCount;
    } cases[] = {
        {"-1", "2", std::to_string(ring - 1), "2"},
        {"abc", "100000", "0", std::to_string(ring)},
        {"3", "-5", "3", "128"},
    };
    for (const Case& c : cases) {
        ssList->Edit1->setText(c.first);
        ssList->Edit2->setText(c.count);
        QTest::mouseClick(ssList->Button1, Qt::LeftButton);
        EXPECT_EQ(ssList->Edit1->text().toStdString(), c.wantFirst);
        EXPECT_EQ(ssList->Edit2->text().toStdString(), c.wantCount);
        QTRY_VERIFY_WITH_TIMEOUT(!ssList->Filling(), 10000);
        const TSlotLinesModel& lines = ssList->Lines();
        EXPECT_EQ(lines.rowCount(), std::stoi(c.wantCount)) << c.first;
        char first[16];
        std::snprintf(first, sizeof first,
                      "0x%08X hdr=", static_cast<unsigned>(std::stoi(c.wantFirst)));
        EXPECT_TRUE(lines.Line(0).startsWith(first)) << lines.Line(0).toStdString();
    }
    ssList->reject();
    EXPECT_TRUE(CardOpForm->FormActive);
}

}  // namespace
}  // namespace tarvel::gui_test
