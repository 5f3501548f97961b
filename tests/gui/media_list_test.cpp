// The media list: its lines, the refusal of FAT16, auto-open, the debounce of events.

#include <QListWidget>
#include <QPushButton>
#include <QSettings>

#include "gui/gui_fixture.h"
#include "ui/window_pos.h"

namespace tarvel::gui_test {
namespace {

using MediaListTest = GuiTest;

TEST_F(MediaListTest, LinesAndTheFat16Refusal) {
    const std::string fat32 = FreshImage("fat32.img");
    const std::string fat16 = dir_ / "fat16.img";
    test::MakeVolume(fat16, {32 * kMiB, 16});
    const std::string missing = dir_ / "gone.img";
    ListMedia({fat32, fat16, missing});
    RemovableDrivesSelectForm->AutoOpen = false;
    ChangeCounter = 0;  // no refresh of the timer's own besides the button's
    RemovableDrivesSelectForm->btnRefreshClick();
    QTRY_VERIFY(!RemovableDrivesSelectForm->Listing());

    QListWidget* list = RemovableDrivesSelectForm->ListBox1;
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), fat32 + ", 64MB,  FAT32, formatted");
    EXPECT_EQ(list->item(1)->text().toStdString(), fat16 + ", 32MB,  FAT16, formatted");
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"can't open " + missing});

    Dialogs::clearShown();
    list->setCurrentRow(1);
    QTest::mouseClick(RemovableDrivesSelectForm->btnOk, Qt::LeftButton);
    ASSERT_EQ(Dialogs::shown().size(), 1u);
    EXPECT_EQ(Dialogs::shown()[0].kind, Dialogs::Kind::Error);
    EXPECT_EQ(DialogTexts()[0], "This filesystem is not supported.");
    EXPECT_FALSE(CardOpForm->isVisible());

    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(CardOpForm->isVisible());
    EXPECT_EQ(CardOpForm->windowTitle().toStdString(), "Tarvel (" + fat32 + ")");
    EXPECT_FALSE(RemovableDrivesSelectForm->isVisible());
}

TEST_F(MediaListTest, TheOnlyFat32CardOpensByItselfUntilSelectMedia) {
    const std::string card = FreshImage();
    ListMedia({card});
    RemovableDrivesSelectForm->show();
    QTRY_VERIFY_WITH_TIMEOUT(CardOpForm->isVisible(), 3000);
    EXPECT_EQ(RemovableDrivesSelectForm->ListBox1->count(), 1);

    // "Select media": back to the list, which stays there even after device events.
    QTest::mouseClick(CardOpForm->Button4, Qt::LeftButton);
    QTRY_VERIFY(!CardOpForm->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(RemovableDrivesSelectForm->isVisible(), 3000);
    EXPECT_FALSE(RemovableDrivesSelectForm->AutoOpen);
    const int refreshes = RemovableDrivesSelectForm->RefreshCount;
    RemovableDrivesSelectForm->DeviceChanged();
    QTRY_VERIFY_WITH_TIMEOUT(RemovableDrivesSelectForm->RefreshCount > refreshes, 3000);
    QTest::qWait(100);
    EXPECT_FALSE(CardOpForm->isVisible());
    EXPECT_EQ(RemovableDrivesSelectForm->ListBox1->count(), 1);
}

TEST_F(MediaListTest, TwoCardsWaitForAChoice) {
    ListMedia({FreshImage("a.img"), FreshImage("b.img")});
    RemovableDrivesSelectForm->show();
    QTRY_COMPARE_WITH_TIMEOUT(RemovableDrivesSelectForm->ListBox1->count(), 2, 3000);
    QTest::qWait(100);
    EXPECT_FALSE(CardOpForm->isVisible());
}

TEST_F(MediaListTest, ABurstOfDeviceEventsGivesOneRefresh) {
    RemovableDrivesSelectForm->show();
    QTRY_COMPARE_WITH_TIMEOUT(RemovableDrivesSelectForm->RefreshCount, 1, 3000);
    // Window events of the first showing settle into their own refresh first.
    QTest::qWait(1200);
    const int before = RemovableDrivesSelectForm->RefreshCount;
    for (int i = 0; i < 6; ++i) {
        RemovableDrivesSelectForm->DeviceChanged();
        QTest::qWait(120);
    }
    // Events kept coming within every tick: no refresh yet.
    EXPECT_EQ(RemovableDrivesSelectForm->RefreshCount, before);
    QTRY_COMPARE_WITH_TIMEOUT(RemovableDrivesSelectForm->RefreshCount, before + 1, 2000);
    QTest::qWait(1100);
    EXPECT_EQ(RemovableDrivesSelectForm->RefreshCount, before + 1);
}

TEST_F(MediaListTest, NotAllowedToOpenCardsEndsTheProgram) {
    RemovableDrivesSelectForm->AdminCheck = [] { return false; };
    RemovableDrivesSelectForm->show();
    ASSERT_EQ(DialogTexts(), std::vector<std::string>{"The program must be run as administrator!"});
    EXPECT_EQ(Dialogs::shown()[0].kind, Dialogs::Kind::Warning);
    QTRY_VERIFY(!RemovableDrivesSelectForm->isVisible());
    EXPECT_FALSE(RemovableDrivesSelectForm->Timer1->isActive());
}

TEST(WindowPositionTest, StoredPlacesAreBroughtOntoTheScreen) {
    struct Case {
        QPoint stored;
        QPoint want;
    } cases[] = {
        {{100, 50}, {100, 50}},
        {{-20, -1}, {0, 0}},
        {{1900, 50}, {1920 - 240, 50}},
        {{10, 1070}, {10, 1080 - 200}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampWindowPos(c.stored, {240, 200}, {1920, 1080}), c.want) << c.stored.x();
    }
}

TEST_F(MediaListTest, PositionsAreStoredUnderTheirNames) {
    QSettings settings(QStringLiteral("ORN-5"), QStringLiteral("Tarvel"));
    // No stored place: centred, and the centre is stored as the start value.
    const QPoint centre = LoadWindowPos(CardOpForm, "Wnd2XPos", "Wnd2YPos");
    EXPECT_EQ(settings.value("Wnd2XPos").toInt(), centre.x());
    EXPECT_EQ(settings.value("Wnd2YPos").toInt(), centre.y());
    settings.setValue("Wnd2XPos", -5);
    settings.setValue("Wnd2YPos", 100000);
    settings.sync();
    const QPoint clamped = LoadWindowPos(CardOpForm, "Wnd2XPos", "Wnd2YPos");
    EXPECT_EQ(clamped.x(), 0);
    EXPECT_EQ(clamped.y(),
              CardOpForm->screen()->geometry().height() - CardOpForm->frameGeometry().height());

    CardOpForm->move(30, 40);
    SaveWindowPos(CardOpForm, "Wnd2XPos", "Wnd2YPos");
    SaveWindowPos(CardOpForm, "Wnd9XPos", "Wnd9YPos");  // never loaded: nothing stored
    EXPECT_EQ(settings.value("Wnd2XPos").toInt(), CardOpForm->frameGeometry().left());
    EXPECT_EQ(settings.value("Wnd2YPos").toInt(), CardOpForm->frameGeometry().top());
    EXPECT_FALSE(settings.contains("Wnd9XPos"));
}

}  // namespace
}  // namespace tarvel::gui_test

namespace tarvel::gui_test {
namespace {

TEST_F(MediaListTest, CtrlMOpensADiskImageOrACardImageDirectory) {
    RemovableDrivesSelectForm->show();
    QTRY_COMPARE_WITH_TIMEOUT(RemovableDrivesSelectForm->RefreshCount, 1, 3000);

    // Cancelled: nothing opens, the list goes on refreshing.
    QTest::keyClick(RemovableDrivesSelectForm->btnOk, Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(CardOpForm->isVisible());
    EXPECT_TRUE(RemovableDrivesSelectForm->Timer1->isActive());

    const std::string blank = FreshImage();
    Dialogs::setNextFileName(QString::fromStdString(blank));
    QTest::keyClick(RemovableDrivesSelectForm->btnOk, Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(CardOpForm->isVisible());
    EXPECT_FALSE(RemovableDrivesSelectForm->ImageMode);
    EXPECT_EQ(CardOpForm->Button1->text(), "Mark out card");
    CardOpForm->Button4Click();
    QTRY_VERIFY(!CardOpForm->isVisible());

    const std::string dir = ImageDirectory(MarkedImage());
    Dialogs::setNextFileName(QString::fromStdString(dir + "/HC00INFO.HCF"));
    QTest::keyClick(RemovableDrivesSelectForm->btnOk, Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(CardOpForm->isVisible());
    EXPECT_TRUE(RemovableDrivesSelectForm->ImageMode);
    EXPECT_EQ(RemovableDrivesSelectForm->SelectedMedia.toStdString(), dir);
    EXPECT_FALSE(CardOpForm->Button1->isEnabled());
    // Closing an image's window returns to the list, never ends the program.
    CardOpForm->close();
    QTRY_VERIFY_WITH_TIMEOUT(RemovableDrivesSelectForm->isVisible(), 3000);
    EXPECT_FALSE(RemovableDrivesSelectForm->ImageMode);
}

}  // namespace
}  // namespace tarvel::gui_test
