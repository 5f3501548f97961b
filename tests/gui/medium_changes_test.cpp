// The card window writes only to the medium the user chose: a path is opened as named, a
// format works on the medium that was shown, and a medium changed under the open window is
// never written as if nothing happened. Also what the windows show of timers beyond a day,
// of folders that are no card image and of cards whose files cannot all be read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "card/card.h"
#include "card/format_command.h"
#include "forms/settingsunit.h"
#include "gui/gui_fixture.h"

namespace tarvel::gui_test {
namespace {

namespace fs = std::filesystem;
using MediumChangesTest = GuiTest;

constexpr char kClearFailed[] = "An error has occurred during attempt to clear the card!";

card::ServiceSector SectorOnCard(const std::string& image) {
    card::Card c(image, false);
    EXPECT_TRUE(c.OpenCardVolume());
    return c.Buffer();
}

// A marked card whose ring runs from slot 10 to slot 40, so that clearing changes it.
std::string UsedCard(const std::string& image) {
    EditServiceSector(image, [](card::ServiceSector& ss) {
        ss.set_rec_bgn_sectnum(ss.rsr_sectnum() + 10 * 256);
        ss.set_rec_end_sectnum(ss.rsr_sectnum() + 40 * 256);
    });
    return image;
}

void CloseCardWindow() {
    if (CardOpForm->isVisible()) {
        CardOpForm->Button4Click();
    }
    QTRY_VERIFY(!CardOpForm->isVisible());
}

TEST_F(MediumChangesTest, APathIsOpenedAndClearedExactlyAsNamed) {
    // "card, 2.img" reads like a media list line cut after "card"; a card by that name is
    // there as well and must stay untouched.
    const std::string named = UsedCard(MarkedImage("card, 2.img"));
    const std::string decoy = UsedCard(MarkedImage("card"));
    const std::string decoyBefore = test::FileDigest(decoy);
    const uint32_t end = SectorOnCard(named).rec_end_sectnum();

    enum class Way { CommandLine, CtrlM, MediaList };
    for (Way way : {Way::CommandLine, Way::CtrlM, Way::MediaList}) {
        SCOPED_TRACE(static_cast<int>(way));
        EditServiceSector(named, [&](card::ServiceSector& ss) {
            ss.set_rec_bgn_sectnum(ss.rsr_sectnum() + 10 * 256);
        });
        switch (way) {
            case Way::CommandLine:
                OpenInCardWindow(named);
                break;
            case Way::CtrlM:
                Dialogs::setNextFileName(QString::fromStdString(named));
                RemovableDrivesSelectForm->OpenCardImage();
                break;
            case Way::MediaList:
                ListMedia({named});
                RemovableDrivesSelectForm->ListRemovableDrives();
                QTRY_VERIFY(!RemovableDrivesSelectForm->Listing());
                ASSERT_EQ(RemovableDrivesSelectForm->ListBox1->count(), 1);
                RemovableDrivesSelectForm->ListBox1->setCurrentRow(0);
                RemovableDrivesSelectForm->OpenSelectedMedia();
                break;
        }
        ASSERT_TRUE(CardOpForm->isVisible());
        WaitForCardWindow();
        EXPECT_EQ(CardOpForm->windowTitle().toStdString(), "Tarvel (" + named + ")");
        EXPECT_EQ(CardOpForm->card()->MediaPath(), named);
        Dialogs::clearShown();
        Dialogs::setNextAnswer(QMessageBox::Yes);
        QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
        WaitForCardWindow();
        ASSERT_EQ(DialogTexts().size(), 2u);
        EXPECT_EQ(DialogTexts()[1], "The card is clear.");
        EXPECT_EQ(SectorOnCard(named).rec_bgn_sectnum(), end);
        EXPECT_EQ(test::FileDigest(decoy), decoyBefore);
        CloseCardWindow();
    }
}

TEST_F(MediumChangesTest, TheFormatGoesToTheCardThatWasShownOrNowhere) {
    struct Case {
        const char* what;
        bool moveAway;  // renamed (still on the disk) rather than deleted
        std::vector<std::string> dialogs;
    };
    const Case cases[] = {
        {"deleted, a link to another card in its place",
         false,
         {std::string(card::kFormatFailedText) + "\nthe image file was deleted",
          card::kCannotOpenMediaText}},
        // The card that was shown is formatted; the window does not take the other file
        // under its old name for it.
        {"moved, a link to another card in its place", true, {card::kCannotOpenMediaText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = FreshImage("foreign.img");
        test::PutFile(image, 0, "NOTES.TXT", 4096);
        const std::string other = MarkedImage("other.img");
        const std::string otherBefore = test::FileDigest(other);
        OpenInCardWindow(image);
        ASSERT_EQ(CardOpForm->Button1->text(), "Format card");

        // The name is swapped while the window shows the card, before the answer.
        const std::string moved = dir_ / "moved.img";
        if (c.moveAway) {
            fs::rename(image, moved);
        } else {
            fs::remove(image);
        }
        fs::create_symlink(other, image);
        Dialogs::clearShown();
        Dialogs::setNextAnswer(QMessageBox::Yes);
        QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
        EXPECT_FALSE(CardOpForm->Button1->isEnabled());  // the format runs as a job
        QTRY_VERIFY_WITH_TIMEOUT(!CardOpForm->isVisible(), 20000);
        std::vector<std::string> want = {DialogTexts()[0]};
        want.insert(want.end(), c.dialogs.begin(), c.dialogs.end());
        EXPECT_EQ(DialogTexts(), want);
        EXPECT_EQ(DialogTexts()[0].rfind("Do you really want to format", 0), 0u);
        EXPECT_EQ(test::FileDigest(other), otherBefore);
        if (c.moveAway) {
            const test::RunResult dir = test::Run({"mdir", "-b", "-i", moved, "::"});
            EXPECT_EQ(dir.out.find("NOTES"), std::string::npos) << dir.out;
            fs::remove(moved);
        }
        fs::remove(image);
        fs::remove(other);
    }
}

TEST_F(MediumChangesTest, AnImageCutOrDeletedUnderTheWindowIsNotWritten) {
    // Cut to 0 bytes, then "Save settings": refused, and the file is not grown back.
    const std::string cut = MarkedImage("cut.img");
    OpenInCardWindow(cut);
    fs::resize_file(cut, 0);
    QTest::mouseClick(CardOpForm->Button2, Qt::LeftButton);
    ASSERT_TRUE(SettingsForm->isVisible());
    Dialogs::clearShown();
    QTest::mouseClick(SettingsForm->btnSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!SettingsForm->Saving(), 20000);
    // The fixed text, then why.
    ASSERT_EQ(DialogTexts().size(), 1u);
    EXPECT_EQ(DialogTexts()[0].rfind(std::string(kSettingsWriteFailedText) + "\n\n", 0), 0u)
        << DialogTexts()[0];
    EXPECT_NE(DialogTexts()[0].find("no longer the one opened"), std::string::npos);
    EXPECT_EQ(fs::file_size(cut), 0u);
    CloseCardWindow();

    // Deleted, then "Clear card": the clearing's error, never "The card is clear."; the
    // window cannot read the card again and goes back to the list.
    const std::string gone = UsedCard(MarkedImage("gone.img"));
    OpenInCardWindow(gone);
    const int keptOpen = ::open(gone.c_str(), O_RDONLY | O_CLOEXEC);  // to look at it later
    fs::remove(gone);
    Dialogs::clearShown();
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(CardOpForm->Button1, Qt::LeftButton);
    WaitForCardWindow();
    ASSERT_GE(DialogTexts().size(), 2u);
    EXPECT_EQ(DialogTexts()[1].rfind(std::string(kClearFailed) + "\n\n", 0), 0u)
        << DialogTexts()[1];
    EXPECT_EQ(DialogTexts().back(), card::kCannotOpenMediaText);
    QTRY_VERIFY(!CardOpForm->isVisible());
    // Nothing reached the deleted file: its ring is as it was.
    {
        card::Card c("/proc/self/fd/" + std::to_string(keptOpen), false);
        ASSERT_TRUE(c.OpenCardVolume());
        EXPECT_EQ(c.Buffer().rec_bgn_sectnum(), c.Buffer().rsr_sectnum() + 10 * 256);
    }
    ::close(keptOpen);
}

TEST_F(MediumChangesTest, ATimerOfMoreThanADayIsShownAndKeptAsStored) {
    const std::string image = MarkedImage();
    EditServiceSector(image, [](card::ServiceSector& ss) {
        // Once, 2023-06-14 07:05, for 99:45.
        const uint8_t slot[8] = {1, 0x05, 0x07, 0x14, 0x06, 0x23, 0x45, 0x99};
        std::copy(slot, slot + 8, ss.timer(0));
    });
    OpenInCardWindow(image);
    QTest::mouseClick(CardOpForm->Button2, Qt::LeftButton);
    ASSERT_TRUE(SettingsForm->isVisible());
    TDurationEdit* duration = SettingsForm->dtPickerTdur[0];
    EXPECT_EQ(duration->text(), "99:45");
    EXPECT_EQ(duration->hours(), 99);
    // The picker takes what a slot holds, and no more.
    duration->selectAll();
    QTest::keyClicks(duration, "99:59");
    EXPECT_EQ(duration->text(), "99:59");
    duration->setDuration(120, 0);
    EXPECT_EQ(duration->text(), "99:59");
    duration->setDuration(99, 45);
    QTest::mouseClick(SettingsForm->btnSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!SettingsForm->Saving(), 20000);
    const card::ServiceSector ss = SectorOnCard(image);
    EXPECT_EQ(ss.timer(0)[6], 0x45);
    EXPECT_EQ(ss.timer(0)[7], 0x99);
}

TEST_F(MediumChangesTest, FoldersThatAreNoCardOrCannotBeReadOfferNothing) {
    // A folder without the card's files.
    const std::string empty = dir_ / "photos";
    fs::create_directory(empty);
    OpenInCardWindow(empty);
    EXPECT_EQ(CardOpForm->Label1->text().toStdString(),
              "The folder " + empty + " is not a card image:\nhc00info.hcf is missing");
    EXPECT_FALSE(CardOpForm->Button1->isEnabled());
    EXPECT_FALSE(CardOpForm->Button2->isEnabled());
    EXPECT_FALSE(CardOpForm->Button3->isEnabled());
    CloseCardWindow();

    // A card image whose second area file is a FIFO: damaged, never a usage beyond its area.
    const std::string image = MarkedImage();
    EditServiceSector(image, [](card::ServiceSector& ss) {
        ss.set_rec_bgn_sectnum(ss.rsr_sectnum());
        ss.set_rec_end_sectnum(ss.rsr_sectnum() + ss.N_sectors_in_rsr() - 256);
    });
    const std::string folder = ImageDirectory(image);
    std::vector<std::string> areaFiles;
    for (const std::string& name : test::FilesIn(folder)) {
        if (name.rfind("HCPT", 0) == 0) {
            areaFiles.push_back(name);
        }
    }
    ASSERT_GE(areaFiles.size(), 2u);
    fs::remove(fs::path(folder) / areaFiles[1]);
    ASSERT_EQ(::mkfifo((fs::path(folder) / areaFiles[1]).c_str(), 0600), 0);
    OpenInCardWindow(folder);
    EXPECT_EQ(CardOpForm->Label1->text().toStdString(),
              "SD-card image is damaged!\nhcpt0001.hcf cannot be read");
    EXPECT_EQ(CardOpForm->Label2->text().toStdString(), std::string(36, '='));
    EXPECT_EQ(CardOpForm->IconNames(CardOpForm->img_t), "WARNING");
    EXPECT_FALSE(CardOpForm->Button1->isEnabled());
    EXPECT_FALSE(CardOpForm->Button3->isEnabled());
    CloseCardWindow();
    const test::RunResult info = test::Cli({"info", folder});
    EXPECT_EQ(info.exitCode, 1) << info.out << info.err;
    EXPECT_EQ(info.out.rfind("SD-card image is damaged!\nhcpt0001.hcf cannot be read\n", 0), 0u)
        << info.out;
}

}  // namespace
}  // namespace tarvel::gui_test
