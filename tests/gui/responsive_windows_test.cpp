// The windows on a card in a slow reader (the slow-card seam: 2 ms a call, 20 MB/s, 200 ms a
// flush): every piece of card work leaves the window answering, that is a timer of the
// interface thread fires while the work runs. And what a user of the records list meets: the
// block list beside the modal records list takes input, Escape during a conversion asks
// first, and the list's lines are all of one height, at least 17 of them at its default size.

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>

#include "forms/blocklist_form.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "forms/settingsunit.h"
#include "forms/sslist.h"
#include "gui/gui_fixture.h"
#include "media/slow_card.h"

#ifdef TARVEL_RECSIM

namespace tarvel::gui_test {
namespace {

class SlowCardTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        media::slow_card::Set(media::SlowCardTiming{});
    }
    void TearDown() override {
        media::slow_card::Set(std::nullopt);
        if (RecListForm) {
            RecListForm->JoinWorkers();
        }
        if (RecPreviewForm) {
            RecPreviewForm->JoinWorkers();
        }
        GuiTest::TearDown();
    }
};

// Runs the event loop while `busy` holds, with a timer of 10 ms; whether the timer fired
// while the work was still going on.
bool AnswersWhile(const std::function<bool()>& busy) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (busy()) {
            ++ticks;
        }
    });
    timer.start(10);
    const bool ended = WaitFor([&] { return !busy(); }, 60000);
    return ended && ticks > 0;
}

TEST_F(SlowCardTest, EveryStepLeavesTheWindowAnswering) {
    const std::string image = CardWithRecords({3, 12, 2});
    // The probes of a few media: each reads a boot sector and a FAT sector.
    ListMedia(std::vector<std::string>(8, image));
    struct Step {
        const char* what;
        std::function<void()> start;
        std::function<bool()> busy;
    };
    const std::vector<Step> steps = {
        {"the media list's probes", [] { RemovableDrivesSelectForm->ListRemovableDrives(); },
         [] { return RemovableDrivesSelectForm->Listing(); }},
        {"opening the card",
         [&] { RemovableDrivesSelectForm->OpenMediaPath(QString::fromStdString(image)); },
         [] { return CardOpForm->Busy(); }},
        {"the records list", [] { CardOpForm->Button3Click(); },
         [] { return RecListForm->Loading(); }},
        {"the thumbnails", [] {}, [] { return !RecListForm->ThumbnailsDone(); }},
        {"a position of the preview",
         [] {
             RecListForm->CheckListBox1->setCurrentRow(1);
             RecListForm->CheckListBox1DblClick();
             RecPreviewForm->TrackBar1->setValue(RecPreviewForm->TrackBar1->maximum());
         },
         [] { return RecPreviewForm->Seeking(); }},
        {"the block list",
         [] {
             RecPreviewForm->reject();
             QTest::keyClick(RecListForm->btnSelAll, Qt::Key_N, Qt::ControlModifier);
         },
         [] { return BlockListForm->Filling(); }},
        {"the settings' save",
         [] {
             BlockListForm->hide();
             RecListForm->reject();
             CardOpForm->Button2Click();
             SettingsForm->btnSaveClick();
         },
         [] { return SettingsForm->Saving(); }},
        {"the service sector list",
         [] {
             QTest::keyClick(CardOpForm->Button1, Qt::Key_N, Qt::ControlModifier);
             ssList->Edit2->setText("64");
             ssList->Button1Click();
         },
         [] { return ssList->Filling(); }},
        {"clearing the card",
         [] {
             ssList->reject();
             Dialogs::setNextAnswer(QMessageBox::Yes);
             CardOpForm->Button1Click();
         },
         [] { return CardOpForm->Busy(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.start();
        EXPECT_TRUE(step.busy()) << "the work ended before the window could answer";
        EXPECT_TRUE(AnswersWhile(step.busy));
    }
    EXPECT_EQ(Dialogs::lastText(), "The card is clear.");
    // The service sector list let go of its lines when it closed.
    EXPECT_EQ(ssList->Lines().rowCount(), 0);
}

TEST_F(SlowCardTest, TheBlockListTakesInputBesideTheRecordsList) {
    OpenInCardWindow(CardWithRecords({2, 3}));
    CardOpForm->Button3Click();
    ASSERT_TRUE(WaitFor([] { return !RecListForm->Loading(); }));
    RecListForm->CheckListBox1->setCurrentRow(1);
    QTest::keyClick(RecListForm->btnSelAll, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(BlockListForm->isVisible());
    ASSERT_TRUE(RecListForm->isVisible());
    ASSERT_TRUE(WaitFor([] { return !BlockListForm->Filling(); }));

    // Keys from the window system reach it: no modal window blocks it.
    int keys = 0;
    struct Counter : QObject {
        int* keys;
        explicit Counter(int* k) : keys(k) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::KeyPress && widget && widget->window() == BlockListForm) {
                ++*keys;
            }
            return false;
        }
    } counter(&keys);
    qApp->installEventFilter(&counter);
    QTest::keyClick(BlockListForm->windowHandle(), Qt::Key_End);
    qApp->removeEventFilter(&counter);
    EXPECT_GT(keys, 0);
    EXPECT_FALSE(BlockListForm->isModal());
}

TEST_F(SlowCardTest, EscapeDuringABatchAsksAndNoKeepsConverting) {
    OpenInCardWindow(CardWithRecords({30}));
    CardOpForm->Button3Click();
    ASSERT_TRUE(WaitFor([] { return !RecListForm->Loading(); }));
    const std::string out = dir_ / "out";
    std::filesystem::create_directories(out);
    RecListForm->CheckListBox1->setCurrentRow(0);
    Dialogs::setNextDirectory(QString::fromStdString(out));
    RecListForm->btnStartConvClick();
    ASSERT_TRUE(RecListForm->ConvRunning);

    Dialogs::clearShown();
    QTest::keyClick(RecListForm, Qt::Key_Escape);  // answered No
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{kInterruptQuestion});
    EXPECT_TRUE(RecListForm->isVisible());
    EXPECT_TRUE(RecListForm->ConvRunning);

    Dialogs::clearShown();
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::keyClick(RecListForm, Qt::Key_Escape);
    EXPECT_EQ(DialogTexts(),
              (std::vector<std::string>{kInterruptQuestion, kConversionInterruptedText}));
    EXPECT_FALSE(RecListForm->isVisible());
    EXPECT_FALSE(RecListForm->ConvRunning);
}

TEST_F(GuiTest, RecordsListLinesAreOfOneHeightAndSeventeenShowAtTheDefaultSize) {
    OpenInCardWindow(CardWithRecords(std::vector<int>(20, 1)));
    CardOpForm->Button3Click();
    ASSERT_TRUE(WaitFor([] { return !RecListForm->Loading() && RecListForm->ThumbnailsDone(); }));
    EXPECT_EQ(RecListForm->size(), TRecListForm::DefaultSize());
    QListWidget* list = RecListForm->CheckListBox1;
    ASSERT_EQ(list->count(), 20);
    const int height = list->visualItemRect(list->item(0)).height();
    int shown = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QRect line = list->visualItemRect(list->item(i));
        EXPECT_EQ(line.height(), height) << i;
        shown += list->viewport()->rect().contains(line) ? 1 : 0;
    }
    EXPECT_GE(shown, 17);
    // A size the user gives the window is kept for the next showing.
    RecListForm->resize(500, 600);
    RecListForm->reject();
    CardOpForm->Button3Click();
    ASSERT_TRUE(WaitFor([] { return !RecListForm->Loading(); }));
    EXPECT_EQ(RecListForm->size(), QSize(500, 600));
}

}  // namespace
}  // namespace tarvel::gui_test

#endif
