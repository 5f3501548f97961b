// The rescue in the windows: the card window's hint and button, the rescue window's scan and
// its records list over the found records (read-only, converting into movies that verify),
// the card left byte for byte as it was, a stopped scan, and the refusal of an output
// directory on the card being rescued.

#include <unistd.h>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <set>

#include "card/card.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "forms/rescue_form.h"
#include "gui/gui_fixture.h"
#include "rescue/rescue_device.h"
#include "rescue/rescue_scan.h"
#include "ui/dialogs.h"

namespace tarvel::gui_test {
namespace {

namespace fs = std::filesystem;

class RescueWindowTest : public GuiTest {
  protected:
    void TearDown() override {
        for (TRescueForm* rescue :
             {CardOpForm ? CardOpForm->RescueForm() : nullptr,
              RemovableDrivesSelectForm ? RemovableDrivesSelectForm->RescueForm() : nullptr}) {
            if (rescue) {
                rescue->RecordsForm()->JoinWorkers();
            }
        }
        GuiTest::TearDown();
    }

#ifdef TARVEL_RECSIM
    // A card with records that a computer then formatted over (a quick format: a new boot
    // sector, FATs and root directory; the area's sectors stay as they were).
    std::string QuickFormattedCard() {
        const std::string path = CardWithRecords({3, 2});
        const test::RunResult r = test::Run({"mkfs.fat", "-F", "32", "-s", "1", path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }
#endif

    // A copy of the card, to compare with byte for byte after the rescue.
    std::string CopyOf(const std::string& path) {
        const std::string copy = path + ".before";
        fs::copy_file(path, copy);
        return copy;
    }
    static bool SameBytes(const std::string& a, const std::string& b) {
        return test::Run({"cmp", "-s", a, b}).exitCode == 0;
    }

    std::string OutDir(const std::string& name = "out") {
        const std::string out = dir_ / name;
        fs::create_directories(out);
        return out;
    }

    // Waits for the rescue's records list with its lines.
    static TRecListForm* WaitForRecords(TRescueForm* rescue) {
        TRecListForm* list = rescue->RecordsForm();
        EXPECT_TRUE(WaitFor([&] { return list->isVisible() && !list->Loading(); }));
        return list;
    }

    bool ShownText(const std::string& part) const {
        for (const std::string& text : DialogTexts()) {
            if (text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

#ifdef TARVEL_RECSIM

// Only a card that is not marked out (or whose ring is unusable) and holds records outside
// its marking gets the hint and the button.
TEST_F(RescueWindowTest, TheCardWindowPointsToTheRescueOnlyWhereRecordsLieOutsideTheMarking) {
    struct Case {
        const char* name;
        std::function<std::string()> make;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"marked card with records", [this] { return CardWithRecords({2}); }, false},
        {"blank card, not marked out", [this] { return FreshImage("blank.img"); }, false},
        {"quick-formatted card with records", [this] { return QuickFormattedCard(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        OpenInCardWindow(path);
        const std::string text = CardOpForm->Label1->text().toStdString();
        EXPECT_EQ(text.find(rescue::kRecordsOutsideMarkingText) != std::string::npos, c.offered)
            << text;
        EXPECT_EQ(CardOpForm->btnRescue->isVisible(), c.offered);
        if (c.offered) {
            EXPECT_TRUE(CardOpForm->btnRescue->isEnabled());
            // The state text keeps its lines above the button.
            EXPECT_GE(CardOpForm->btnRescue->y(),
                      CardOpForm->Label1->y() + CardOpForm->Label1->height());
            EXPECT_LT(CardOpForm->btnRescue->y(), CardOpForm->Button3->y());
        }
        CardOpForm->Button4Click();
        ASSERT_TRUE(WaitFor([] { return !CardOpForm->isVisible(); }));
        fs::remove(path);
    }
}

// From the card window: the scan finds the records, the list offers nothing that writes,
// the service keys show the ring found, the records convert into movies that verify, and
// the card is byte for byte as before.
TEST_F(RescueWindowTest, AQuickFormattedCardIsRescuedAndConvertedWithoutAWrite) {
    const std::string card = QuickFormattedCard();
    const std::string before = CopyOf(card);
    OpenInCardWindow(card);
    ASSERT_TRUE(CardOpForm->btnRescue->isVisible());
    CardOpForm->btnRescue->click();
    TRescueForm* rescue = CardOpForm->RescueForm();
    ASSERT_NE(rescue, nullptr);
    EXPECT_TRUE(rescue->isVisible());
    TRecListForm* list = WaitForRecords(rescue);
    ASSERT_EQ(list->CheckListBox1->count(), 2);
    EXPECT_TRUE(
        list->CheckListBox1->item(0)->text().startsWith("[000123] 2015-10-03_09-00-00, dur. "));
    EXPECT_TRUE(
        list->CheckListBox1->item(1)->text().startsWith("[000123] 2015-10-03_09-01-00, dur. "));
    EXPECT_EQ(list->ProgressBar2->value(), 100);
    EXPECT_FALSE(rescue->Scanning());

    // Nothing that writes the card: the button is disabled and the session refuses anyway.
    EXPECT_FALSE(list->btnEraseLastRec->isEnabled());
    ASSERT_NE(list->Session(), nullptr);
    EXPECT_TRUE(list->Session()->ReadOnly());
    EXPECT_EQ(list->Session()->StartDeleteLast({}), nullptr);
    list->btnEraseLastRecClick();
    EXPECT_EQ(list->CheckListBox1->count(), 2);

    // The service dump shows the ring the rescue found.
    Dialogs::clearShown();
    list->CheckListBox1->setCurrentRow(0);
    QTest::keyClick(list->CheckListBox1, Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_FALSE(Dialogs::lastText().isEmpty());

    // The pictures and the preview read through the ring found.
    ASSERT_TRUE(WaitFor([&] { return list->ThumbnailsDone(); }));
    EXPECT_FALSE(list->Thumbnail(0).isNull());
    list->CheckListBox1->setCurrentRow(0);
    list->CheckListBox1DblClick();
    TRecPreviewForm* preview = RecPreviewForm;
    ASSERT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->TrackBar1->maximum(), 2);
    ASSERT_TRUE(WaitFor([&] { return preview->Showing() == TRecPreviewForm::Shown::Picture; }));
    EXPECT_TRUE(preview->lblGps->text().startsWith("battery: "));
    preview->TrackBar1->setValue(2);
    ASSERT_TRUE(WaitFor([&] { return !preview->Seeking(); }));
    EXPECT_EQ(preview->Showing(), TRecPreviewForm::Shown::Picture);
    preview->reject();
    preview->JoinWorkers();

    // Both records converted through the ring's reader.
    const std::string out = OutDir();
    list->btnSelAllClick();
    Dialogs::clearShown();
    Dialogs::setNextDirectory(QString::fromStdString(out));
    list->btnStartConvClick();
    ASSERT_TRUE(list->ConvRunning);
    ASSERT_TRUE(WaitFor([&] { return !list->ConvRunning; }, 120000));
    EXPECT_FALSE(ShownText(kConversionInterruptedText));
    const std::vector<std::string> movies = test::MoviesIn(out);
    ASSERT_EQ(movies.size(), 2u);
    for (const std::string& movie : movies) {
        SCOPED_TRACE(movie);
        const test::RunResult r = test::Run({TARVEL_CLI, "verify", out + "/" + movie});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // It plays: every packet of the movie decodes.
        const test::RunResult play = test::Run(
            {"ffmpeg", "-v", "error", "-xerror", "-i", out + "/" + movie, "-f", "null", "-"});
        EXPECT_EQ(play.exitCode, 0) << play.err;
        EXPECT_EQ(play.err, "");
    }

    // The list closes after the batch; with one ring the rescue window goes with it.
    ASSERT_TRUE(WaitFor([&] { return !list->isVisible() && !rescue->isVisible(); }));
    EXPECT_TRUE(CardOpForm->isVisible());
    list->JoinWorkers();
    EXPECT_TRUE(SameBytes(card, before));
}

// The media list rescues a file chosen in the file dialog; a directory there is no card.
TEST_F(RescueWindowTest, TheMediaListRescuesAChosenImageFile) {
    const std::string card = QuickFormattedCard();
    RemovableDrivesSelectForm->show();
    ASSERT_TRUE(WaitFor([] { return !RemovableDrivesSelectForm->Listing(); }));
    Dialogs::setNextFileName(QString::fromStdString(card));
    QTest::keyClick(RemovableDrivesSelectForm->ListBox1, Qt::Key_R, Qt::ControlModifier);
    TRescueForm* rescue = RemovableDrivesSelectForm->RescueForm();
    ASSERT_NE(rescue, nullptr);
    EXPECT_EQ(rescue->Medium(), card);
    TRecListForm* list = WaitForRecords(rescue);
    EXPECT_EQ(list->CheckListBox1->count(), 2);
    EXPECT_FALSE(list->btnEraseLastRec->isEnabled());
    list->reject();
    ASSERT_TRUE(WaitFor([&] { return !rescue->isVisible(); }));

    // A card that dies half way: what could be read is listed, and the window says that the
    // rest could not be.
    Dialogs::clearShown();
    rescue::rescue_testing::SetUnreadableFrom(fs::file_size(card) / 2);
    Dialogs::setNextFileName(QString::fromStdString(card));
    QTest::keyClick(RemovableDrivesSelectForm->ListBox1, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return ShownText("could not be read"); }));
    rescue::rescue_testing::SetUnreadableFrom(std::nullopt);
    EXPECT_EQ(DialogTexts()[0].rfind(card + ": ", 0), 0u) << DialogTexts()[0];
    if (rescue->RecordsForm()->isVisible()) {
        WaitForRecords(rescue)->reject();
    }
    ASSERT_TRUE(WaitFor([&] { return !rescue->isVisible(); }));

    Dialogs::clearShown();
    RemovableDrivesSelectForm->RescuePath(QString::fromStdString(dir_.path()));
    EXPECT_FALSE(rescue->isVisible());
    EXPECT_TRUE(ShownText("holds no card to rescue"));
}

// A card marked out twice, with records in both rings, then formatted over: the rescue
// window lists the rings, and each opens its own records list.
TEST_F(RescueWindowTest, RecordsOfSeveralRingsAreListedRingByRing) {
    const std::string card = CardWithRecords({2, 2});
    // Marked out anew, smaller: a ring of another size over the same area.
    ASSERT_EQ(test::Run({"mkfs.fat", "-F", "32", "-s", "1", card}).exitCode, 0);
    test::RunResult r = test::Run({TARVEL_CLI, "mark", card, "--percent", "25", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    {
        card::Card c(card, false);
        ASSERT_TRUE(c.OpenCardVolume());
        const uint32_t rsr = c.State().AreaFirstSector + c.PartitionStart();
        c.Buffer().set_rsr_sectnum(rsr);
        c.Buffer().set_rec_bgn_sectnum(rsr);
        c.Buffer().set_rec_end_sectnum(rsr);
        ASSERT_TRUE(c.WriteServiceSector());
    }
    r = test::Run({TARVEL_RECSIM, "record", card, "--slot", "20", "--slots", "3", "--video", "cif",
                   "--date", "2016-05-01_12-30-00"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(test::Run({"mkfs.fat", "-F", "32", "-s", "1", card}).exitCode, 0);

    RemovableDrivesSelectForm->RescuePath(QString::fromStdString(card));
    TRescueForm* rescue = RemovableDrivesSelectForm->RescueForm();
    ASSERT_TRUE(WaitFor([&] { return !rescue->Scanning(); }));
    ASSERT_TRUE(rescue->isVisible());
    ASSERT_EQ(rescue->ListBox1->count(), 2);
    EXPECT_TRUE(rescue->ListBox1->isVisible());
    EXPECT_FALSE(rescue->ProgressBar1->isVisible());
    std::multiset<int> counts;
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        rescue->ListBox1->setCurrentRow(row);
        rescue->btnOpen->click();
        TRecListForm* list = WaitForRecords(rescue);
        counts.insert(list->CheckListBox1->count());
        EXPECT_TRUE(rescue->ListBox1->item(row)->text().startsWith(
            QString::number(list->CheckListBox1->count()) + " record"));
        EXPECT_FALSE(list->btnEraseLastRec->isEnabled());
        list->reject();
        ASSERT_TRUE(WaitFor([&] { return !list->isVisible(); }));
        // Several rings: the rescue window stays for the next one.
        EXPECT_TRUE(rescue->isVisible());
    }
    EXPECT_EQ(counts, (std::multiset<int>{1, 2}));
    QTest::keyClick(rescue, Qt::Key_Escape);
    EXPECT_FALSE(rescue->isVisible());
}

#endif

// Escape during the scan stops it; what was found (here nothing, on a blank card read from
// end to end) is kept and the window says so.
TEST_F(RescueWindowTest, EscapeStopsTheScanAndSaysSo) {
    const std::string blank = dir_ / "blank.img";
    ASSERT_EQ(test::Run({"truncate", "-s", "16G", blank}).exitCode, 0);
    RemovableDrivesSelectForm->RescuePath(QString::fromStdString(blank));
    TRescueForm* rescue = RemovableDrivesSelectForm->RescueForm();
    ASSERT_NE(rescue, nullptr);
    ASSERT_TRUE(rescue->isVisible());
    // The bar moves and the time left shows while the card is read.
    ASSERT_TRUE(WaitFor([&] { return rescue->ProgressBar1->value() > 0; }));
    EXPECT_TRUE(rescue->Scanning());
    EXPECT_TRUE(rescue->lblTimeLeft->text().startsWith("Time left: "));
    QTest::keyClick(rescue, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !rescue->isVisible(); }, 10000));
    EXPECT_TRUE(ShownText("The rescue was stopped before any record was found."));
    EXPECT_FALSE(rescue->RecordsForm()->isVisible());
}

#ifdef TARVEL_RECSIM

// The movies may not go onto the card being rescued. A card whose records outlived a format
// as ext2 is mounted (FAT is not mounted by every kernel here); its mount point is refused,
// with the reason, for the batch, the range conversion and the battery export alike.
TEST_F(RescueWindowTest, AnOutputDirectoryOnTheCardIsRefused) {
    const std::string card = CardWithRecords({3, 2});
    const std::string mnt = dir_ / "mnt";
    fs::create_directory(mnt);
    if (::geteuid() != 0 || test::Run({"mkfs.ext2", "-q", "-E", "nodiscard", card}).exitCode != 0 ||
        test::Run({"mount", "-o", "loop", card, mnt}).exitCode != 0) {
        GTEST_SKIP() << "needs root, mkfs.ext2 and loop mounts";
    }
    struct Unmount {
        std::string at;
        ~Unmount() { test::Run({"umount", at}); }
    } unmount{mnt};
    RemovableDrivesSelectForm->RescuePath(QString::fromStdString(card));
    TRescueForm* rescue = RemovableDrivesSelectForm->RescueForm();
    TRecListForm* list = WaitForRecords(rescue);
    ASSERT_GT(list->CheckListBox1->count(), 0);
    stream::RecordsSession* session = list->Session();
    ASSERT_NE(session, nullptr);
    EXPECT_NE(session->OutputDirRefusal(mnt + "/").find("lies on the card being rescued"),
              std::string::npos);
    EXPECT_EQ(session->OutputDirRefusal(OutDir() + "/"), "");

    Dialogs::clearShown();
    list->CheckListBox1->item(0)->setCheckState(Qt::Checked);
    Dialogs::setNextDirectory(QString::fromStdString(mnt));
    list->btnStartConvClick();
    EXPECT_FALSE(list->ConvRunning);
    EXPECT_TRUE(ShownText("lies on the card being rescued"));
    EXPECT_TRUE(list->btnStartConv->isEnabled());
    // The core refuses it too, whatever the window does.
    EXPECT_FALSE(session->StartBatch(mnt + "/"));
    EXPECT_EQ(session->StartRangeConversion(0, mnt + "/", 0, 0), "");
    EXPECT_EQ(session->StartBatteryExport(0, mnt + "/", {}, {}), nullptr);
    EXPECT_EQ(test::FilesIn(mnt), std::vector<std::string>{"lost+found"});
    list->reject();
    ASSERT_TRUE(WaitFor([&] { return !rescue->isVisible(); }));
}

#endif

}  // namespace
}  // namespace tarvel::gui_test
