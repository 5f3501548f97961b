// The records side of the windows on cards written by the recorder simulator: the records
// list with its loader, ticking, batch conversion, deletion and service keys, the preview
// with its range conversion, the block list, the battery chart and the thumbnails.

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <chrono>
#include <filesystem>
#include <thread>

#include "forms/battery_chart_form.h"
#include "forms/blocklist_form.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "gui/gui_fixture.h"
#include "records/rec_list_load.h"
#include "stream/range.h"
#include "ui/dialogs.h"

namespace tarvel::gui_test {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;

// Linear search for an exact match among the collected dialog texts. An empty vector gives false,
// and a text that only contains the wanted one does not count.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Fixture for the records list. It opens the list on a card, makes an output directory, reads the
// tick state of each line, and joins background jobs before the base teardown runs.
class RecordsWindowTest : public GuiTest {
  protected:
    // Opens the card and its records list, and waits for the list.
    void OpenRecords(const std::string& path, size_t expected) {
        // Button3 is the card window's button that opens the records list, as the visibility
        // assert after it shows.
        OpenInCardWindow(path);
        CardOpForm->Button3Click();
        ASSERT_TRUE(RecListForm->isVisible());
        // The loader's end is awaited before counting, because lines can already be in the list
        // while loading still runs. An ASSERT failing here returns only from this helper, not from
        // the calling test.
        ASSERT_TRUE(WaitFor([] { return !RecListForm->Loading(); }));
        // Both the visible lines and the form's record vector must hold the expected count, so the
        // list and its data stay in step.
        ASSERT_EQ(RecListForm->CheckListBox1->count(), static_cast<int>(expected));
        ASSERT_EQ(RecListForm->Records().size(), expected);
    }

    // create_directories does nothing when the directory already exists. Repeated calls within one
    // test therefore return the same path.
    std::string OutDir() {
        const std::string out = dir_ / "out";
        fs::create_directories(out);
        return out;
    }

    // Worker threads of both forms are joined first, so no conversion, deletion or thumbnail job
    // still runs while the base fixture tears down. The recorded dialogs are then cleared so the
    // next test starts with none.
    void TearDown() override {
        if (RecListForm) {
            RecListForm->JoinWorkers();
        }
        if (RecPreviewForm) {
            RecPreviewForm->JoinWorkers();
        }
        Dialogs::clearShown();
        GuiTest::TearDown();
    }

    // QListWidget::item returns null for an out-of-range index, so callers must stay below
    // count().
    static QListWidgetItem* Line(int i) { return RecListForm->CheckListBox1->item(i); }
    // One bool per line in list order. Only Qt::Checked counts as true; a partially checked line
    // reads as false.
    static std::vector<bool> Checks() {
        std::vector<bool> checks;
        for (int i = 0; i < RecListForm->CheckListBox1->count(); ++i) {
            checks.push_back(Line(i)->checkState() == Qt::Checked);
        }
        return checks;
    }
};

TEST_F(RecordsWindowTest, ListFillsFromTheLoaderAndConvertsTheFocusedLine) {
    OpenRecords(CardWithRecords({3, 2, 1}), 3);
    // After loading ends the load progress bar sits at 100.
    EXPECT_EQ(RecListForm->ProgressBar2->value(), 100);
    EXPECT_TRUE(Line(0)->text().startsWith("[000123] 2015-10-03_09-00-00, dur. "));
    EXPECT_TRUE(Line(2)->text().startsWith("[000123] 2015-10-03_09-02-00, dur. "));

    // Nothing ticked: the focused line is ticked, converted and unticked.
    RecListForm->CheckListBox1->setCurrentRow(1);
    const std::string out = OutDir();
    // Queues the answer for the directory dialog that the conversion button opens, so no real
    // dialog blocks the test.
    Dialogs::setNextDirectory(QString::fromStdString(out));
    RecListForm->btnStartConvClick();
    // These checks run right after the click. They show the batch has started, the button has
    // become an interrupt button, and the list is locked while the focused line is ticked.
    EXPECT_TRUE(RecListForm->ConvRunning);
    EXPECT_EQ(RecListForm->btnStartConv->text(), "Interrupt");
    EXPECT_FALSE(RecListForm->CheckListBox1->isEnabled());
    EXPECT_EQ(Checks(), (std::vector<bool>{false, true, false}));
    // The 60000 ms timeout leaves room for a real conversion into a movie.
    ASSERT_TRUE(WaitFor([] { return !RecListForm->ConvRunning; }, 60000));
    // Joined before the directory is read, so the writer thread has finished with the files.
    RecListForm->JoinWorkers();
    // Only the focused record is converted, and its movie is named after that record's start time.
    EXPECT_EQ(test::MoviesIn(out), (std::vector<std::string>{"2015-10-03_09-01-00.mp4"}));
    const test::RunResult verify =
        test::Run({TARVEL_CLI, "verify", out + "/2015-10-03_09-01-00.mp4"});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    const auto texts = DialogTexts();
    EXPECT_TRUE(Contains(texts, "Done! Open directory with records?"));
    EXPECT_TRUE(Contains(texts, "Close the records conversion programm?"));
    // The batch's end closes the window; the chosen directory is remembered as chosen.
    EXPECT_TRUE(WaitFor([] { return !RecListForm->isVisible(); }));
    // The directory chosen in the dialog is stored under organisation "ORN-5", application
    // "Tarvel", key OutputDir.
    EXPECT_EQ(QSettings("ORN-5", "Tarvel").value("OutputDir").toString().toStdString(), out);
}

TEST_F(RecordsWindowTest, AnEmptyRingSaysNoRecordsAndCloses) {
    // MarkedImage is a marked card with no records, so the list finds nothing.
    OpenInCardWindow(MarkedImage());
    CardOpForm->Button3Click();
    EXPECT_TRUE(WaitFor([] { return !RecListForm->isVisible(); }));
    // The window closes only after loading has ended, and "No records." is the single dialog
    // shown.
    EXPECT_FALSE(RecListForm->Loading());
    EXPECT_EQ(DialogTexts(), (std::vector<std::string>{"No records."}));
}

TEST_F(RecordsWindowTest, TickingAllInvertAndShiftRanges) {
    OpenRecords(CardWithRecords({1, 1, 1, 1, 1, 1}), 6);
    QListWidget* list = RecListForm->CheckListBox1;
    // The first click ticks all six lines and relabels the button.
    RecListForm->btnSelAllClick();
    EXPECT_EQ(Checks(), std::vector<bool>(6, true));
    EXPECT_EQ(RecListForm->btnSelAll->text(), "Deselect all");
    RecListForm->btnSelInvClick();
    EXPECT_EQ(Checks(), std::vector<bool>(6, false));
    // The button still reads "Deselect all", so this click unticks everything, though nothing is
    // ticked, and restores the label.
    RecListForm->btnSelAllClick();
    EXPECT_EQ(Checks(), std::vector<bool>(6, false));
    EXPECT_EQ(RecListForm->btnSelAll->text(), "Select all");

    // Shift goes down on line 2, then Shift+click on line 5: on the text, and again on the
    // check box of line 4 after the range was cleared.
    list->setCurrentRow(1);
    // The Shift press takes the current row, index 1, as the range anchor.
    QTest::keyPress(list, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(RecListForm->ShiftAnchor, 1);
    const QRect line5 = list->visualItemRect(Line(4));
    // The x offset of 120 lands on the text of line index 4. Rows from the anchor through that
    // line, indices 1 to 4, get ticked.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(line5.left() + 120, line5.center().y()));
    EXPECT_EQ(Checks(), (std::vector<bool>{false, true, true, true, true, false}));
    // Inverting twice gives back the same ticks. They are then cleared by hand for the second
    // range.
    RecListForm->btnSelInvClick();
    RecListForm->btnSelInvClick();
    for (int i = 0; i < 6; ++i) {
        Line(i)->setCheckState(Qt::Unchecked);
    }
    const QRect line4 = list->visualItemRect(Line(3));
    // An x offset of 8 lands on the check box of line index 3. The range 1 to 3 shows that the
    // anchor from the earlier Shift press still holds.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(line4.left() + 8, line4.center().y()));
    EXPECT_EQ(Checks(), (std::vector<bool>{false, true, true, true, false, false}));
}

TEST_F(RecordsWindowTest, DeletingTwiceRemovesTheTwoNewestRecords) {
    const std::string path = CardWithRecords({3, 2, 4});
    OpenRecords(path, 3);
    for (int i = 0; i < 2; ++i) {
        // Each delete asks for confirmation, so a Yes is queued before each click.
        Dialogs::setNextAnswer(QMessageBox::Yes);
        RecListForm->btnEraseLastRecClick();
        // The card is written by a job; the button waits for it.
        EXPECT_FALSE(RecListForm->btnEraseLastRec->isEnabled());
        ASSERT_TRUE(WaitFor([] { return !RecListForm->Deleting(); }));
        // Lets queued events run so the form can re-enable the button after the job has ended.
        QApplication::processEvents();
        EXPECT_TRUE(RecListForm->btnEraseLastRec->isEnabled());
    }
    EXPECT_EQ(RecListForm->CheckListBox1->count(), 1);
    EXPECT_EQ(DialogTexts(),
              (std::vector<std::string>{"Do you really want to delete\nthe last record made?",
                                        "The last record deleted successfully.",
                                        "Do you really want to delete\nthe last record made?",
                                        "The last record deleted successfully."}));
    // A "No" deletes nothing.
    RecListForm->btnEraseLastRecClick();
    // No answer is queued this time, so the confirmation is not a Yes and the count stays at one.
    EXPECT_EQ(RecListForm->CheckListBox1->count(), 1);
    // Both windows are closed before the image is reopened directly, so the final count comes from
    // the card itself and not from the list.
    RecListForm->reject();
    CardOpForm->reject();
    card::Card card(path, false);
    ASSERT_TRUE(card.OpenCardVolume());
    // Reloading from the image confirms that the two deletions reached the card.
    EXPECT_EQ(records::LoadRecordList(card).records.size(), 1u);
}

TEST_F(RecordsWindowTest, ADoubleClickWhileLoadingDoesNothing) {
    const std::string path = CardWithRecords({2, 2});
    OpenInCardWindow(path);
    CardOpForm->Button3Click();
    // The lines arrive before the loader's end has been polled.
    ASSERT_TRUE(WaitFor([] { return RecListForm->CheckListBox1->count() == 2; }));
    // Whether the loader is still running at this point depends on timing. The check inside
    // therefore runs only when that window is caught.
    if (RecListForm->Loading()) {
        RecListForm->CheckListBox1->setCurrentRow(0);
        RecListForm->CheckListBox1DblClick();
        EXPECT_FALSE(RecPreviewForm->isVisible());
    }
    ASSERT_TRUE(WaitFor([] { return !RecListForm->Loading(); }));
    RecListForm->CheckListBox1->setCurrentRow(0);
    // Once loading has ended, the same double click opens the preview.
    RecListForm->CheckListBox1DblClick();
    EXPECT_TRUE(RecPreviewForm->isVisible());
    RecPreviewForm->reject();
}

TEST_F(RecordsWindowTest, InterruptingABatchLeavesNoTemporaryFile) {
    OpenRecords(CardWithRecords({40, 40}, "d1"), 2);
    RecListForm->btnSelAllClick();
    const std::string out = OutDir();
    Dialogs::setNextDirectory(QString::fromStdString(out));
    RecListForm->btnStartConvClick();
    // Waiting until the conversion thread really runs makes the second click interrupt the work
    // rather than race its start.
    ASSERT_TRUE(WaitFor([] { return RecListForm->ConversionThreadRunning(); }));
    RecListForm->btnStartConvClick();
    EXPECT_FALSE(RecListForm->ConvRunning);
    EXPECT_EQ(RecListForm->btnStartConv->text(), "Convert");
    // The interrupt resets the conversion progress bar to zero.
    EXPECT_EQ(RecListForm->ProgressBar1->value(), 0);
    EXPECT_EQ(Dialogs::lastText().toStdString(), "Conversion interrupted!");
    RecListForm->JoinWorkers();
    // Whole movies only, and a track only beside its movie.
    for (const std::string& name : FilesIn(out)) {
        if (fs::path(name).extension() == ".gpx") {
            EXPECT_TRUE(fs::exists(fs::path(out) / fs::path(name).replace_extension(".mp4")))
                << name;
            continue;
        }
        EXPECT_EQ(fs::path(name).extension(), ".mp4") << name;
    }
}

TEST_F(RecordsWindowTest, ServiceKeys) {
    OpenRecords(CardWithRecords({3, 1}), 2);
    QListWidget* list = RecListForm->CheckListBox1;
    // Without a focused line the dumps do nothing.
    list->setCurrentRow(-1);
    QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(DialogTexts().empty());
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_TRUE(Dialogs::shown()[0].text.startsWith("rsr: ["));
    // Record 0 is the first line. Its dump reports a bss_index of 2.
    EXPECT_TRUE(Dialogs::shown()[0].text.contains("\nrecord #0\nbss:\n bss_index = 2"));
    // The date fields 15 and 10 agree with the records' 2015-10-03 start.
    EXPECT_TRUE(Dialogs::shown()[1].text.contains("\n ye = 15\n mo = 10"))
        << Dialogs::shown()[1].text.toStdString();

    // Ctrl+B writes the battery export into the chosen directory.
    const std::string out = OutDir();
    Dialogs::setNextDirectory(QString::fromStdString(out));
    QTest::keyClick(list, Qt::Key_B, Qt::ControlModifier);
    // The export is written by a job; joining it makes the file present before the listing.
    RecListForm->JoinWorkers();
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"2015-10-03_09-00-00_accum.dat"}));

    // Ctrl+D answered No leaves the value; Yes empties it.
    QTest::keyClick(RecListForm->btnStartConv, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(QSettings("ORN-5", "Tarvel").value("OutputDir").toString().toStdString(), out);
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTest::keyClick(RecListForm->btnEraseLastRec, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(Dialogs::lastText().toStdString(), "Remove output directory path from the registry?");
    QSettings settings("ORN-5", "Tarvel");
    // A Yes keeps the key but stores an empty string rather than removing it.
    EXPECT_TRUE(settings.contains("OutputDir"));
    EXPECT_EQ(settings.value("OutputDir").toString(), "");

    // Ctrl+N shows the block list of the focused record without waiting.
    QTest::keyClick(RecListForm->btnSelAll, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(BlockListForm->isVisible());
    EXPECT_FALSE(BlockListForm->isModal());
    ASSERT_TRUE(WaitFor([] { return !BlockListForm->Filling(); }));
    // SkipEmptyParts drops the empty line a trailing newline would leave.
    const QStringList lines = BlockListForm->mm->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("0x00000002 hdr=1 imei_sn=0x0000007B "));
    BlockListForm->hide();
}

TEST_F(RecordsWindowTest, BatteryChartAndThumbnails) {
    OpenRecords(CardWithRecords({5, 2}), 2);
    ASSERT_TRUE(WaitFor([] { return RecListForm->ThumbnailsDone(); }));
    // Thumbnails are done; pending events are processed so the form has taken them in.
    QApplication::processEvents();
    ASSERT_FALSE(RecListForm->Thumbnail(0).isNull());
    ASSERT_FALSE(RecListForm->Thumbnail(1).isNull());
    // The picture shows while the pointer rests on a line, and goes when it leaves.
    QListWidget* list = RecListForm->CheckListBox1;
    const QPoint at = list->visualItemRect(Line(1)).center();
    // A tooltip event at the line's centre, with viewport and global positions, acts as the
    // pointer resting there.
    QHelpEvent rest(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &rest);
    auto* popup = RecListForm->findChild<QLabel*>("thumbnailPopup");
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    // Pixmaps are compared through QImage, which supports equality.
    EXPECT_EQ(popup->pixmap().toImage(), RecListForm->Thumbnail(1).toImage());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list->viewport(), &leave);
    EXPECT_FALSE(popup->isVisible());

    RecListForm->CheckListBox1->setCurrentRow(0);
    const QRect line = RecListForm->CheckListBox1->visualItemRect(Line(0));
    // Emitting the signal runs the form's context-menu slot without a real right click. findChild
    // then picks up the menu it created.
    emit RecListForm->CheckListBox1->customContextMenuRequested(line.center());
    QMenu* menu = RecListForm->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    menu->actions().first()->trigger();
    menu->hide();
    TBatteryChartForm* chart = RecListForm->BatteryChartForm();
    EXPECT_TRUE(chart->isVisible());
    ASSERT_TRUE(WaitFor([chart] { return !chart->Reading(); }));
    // Five points for the first record, the same number it was created with.
    EXPECT_EQ(chart->PointCount(), 5);
    chart->hide();
}

class PreviewWindowTest : public RecordsWindowTest {
  protected:
    // Selects the line and double-clicks it, as a user would, to open that record's preview.
    void OpenPreview(int line) {
        RecListForm->CheckListBox1->setCurrentRow(line);
        RecListForm->CheckListBox1DblClick();
        ASSERT_TRUE(RecPreviewForm->isVisible());
    }
};

TEST_F(PreviewWindowTest, DecodedPicturesFollowTheTrackBar) {
    OpenRecords(CardWithRecords({6, 1}), 2);
    OpenPreview(0);
    TRecPreviewForm* p = RecPreviewForm;
    EXPECT_EQ(p->TrackBar1->minimum(), 0);
    // Six slots give positions 0 to 5.
    EXPECT_EQ(p->TrackBar1->maximum(), 5);
    // The simulator's first reading is 3000: 4.03 V.
    ASSERT_TRUE(WaitFor([p] { return p->Showing() == TRecPreviewForm::Shown::Picture; }));
    EXPECT_TRUE(p->lblGps->text().startsWith("battery: 4.03v (~9"))
        << p->lblGps->text().toStdString();
    // The search runs off the interface thread: "[" and "]" wait for it.
    p->TrackBar1->setValue(4);
    // Seeking is already true right after setValue, so the search starts before control returns.
    // Both range buttons stay disabled until it ends.
    EXPECT_TRUE(p->Seeking());
    EXPECT_FALSE(p->btnFrom->isEnabled());
    ASSERT_TRUE(WaitFor([p] { return !p->Seeking(); }));
    EXPECT_TRUE(p->btnFrom->isEnabled());
    // The sector is checked against an independent FindPositionFrame call on the same record and
    // ring slot count, at position 4.
    EXPECT_EQ(p->CursorSector(),
              stream::FindPositionFrame(*records::AreaReader::ForCard(*CardOpForm->card()),
                                        RecListForm->Records()[0],
                                        CardOpForm->card()->Ring().RingSlots, 4)
                  .cursorSector);
    // Ctrl+O analyses the picture shown, off the interface thread.
    QTest::keyClick(p->TrackBar1, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([p] { return p->Showing() == TRecPreviewForm::Shown::Analysis; }));
    p->reject();
    // Closing the preview releases the decoder.
    EXPECT_FALSE(p->Decoder().Decoder().Allocated());

    // A one-slot record: 0..1, page 2.
    OpenPreview(1);
    EXPECT_EQ(p->TrackBar1->maximum(), 1);
    EXPECT_EQ(p->TrackBar1->pageStep(), 2);
    p->reject();
}

TEST_F(PreviewWindowTest, RangeBoundsResetAndTwoRangeConversions) {
    OpenRecords(CardWithRecords({8}), 1);
    OpenPreview(0);
    TRecPreviewForm* p = RecPreviewForm;
    // The expected range start once it is reset to the record's beginning, in the same units as
    // RangeStart.
    const int64_t recordStart = RecListForm->Records()[0].bss_index * 256;
    // Each position is sought by a job; "[" and "]" take its bound once it is there.
    auto moveTo = [p](int position) {
        p->TrackBar1->setValue(position);
        ASSERT_TRUE(WaitFor([p] { return !p->Seeking(); }));
    };
    moveTo(5);
    p->btnFromClick();
    EXPECT_EQ(p->Range.RangeFrom, 5);
    EXPECT_EQ(p->Range.RangeStart, p->CursorSector());
    EXPECT_GT(p->Range.RangeStart, recordStart);
    // "]" at or before the start resets the start to the record's beginning.
    moveTo(3);
    p->btnTillClick();
    // "]" at 3 lies before the start at 5. The start falls back to position 0 and the record's
    // first sector, and the end is 3.
    EXPECT_EQ(p->Range.RangeFrom, 0);
    EXPECT_EQ(p->Range.RangeStart, recordStart);
    EXPECT_EQ(p->Range.RangeTill, 3);
    // "[" at or after the end resets the end to the record's end.
    moveTo(6);
    p->btnFromClick();
    // "[" at 6 lies after the end at 3. The end becomes the last position, 7, and its sector is
    // stored as 0.
    EXPECT_EQ(p->Range.RangeTill, p->TrackBar1->maximum());
    EXPECT_EQ(p->Range.RangeEnd, 0);
    // A range inside one position is drawn one pixel wide.
    moveTo(7);
    // Start and end are both 7, so the range is inside one position. Row 1 of the bar image must
    // hold exactly one pure red pixel.
    p->btnFromClick();
    int red = 0;
    const QImage bar = p->RangeBarImage();
    for (int x = 0; x < bar.width(); ++x) {
        red += bar.pixelColor(x, 1) == QColor(255, 0, 0);
    }
    EXPECT_EQ(red, 1);

    // Positions 2..5, converted twice.
    moveTo(2);
    p->btnFromClick();
    moveTo(5);
    p->btnTillClick();
    const std::string out = OutDir();
    // The same range is converted twice into one directory. The movies get the suffixes _001 and
    // _002 instead of overwriting each other.
    for (int i = 0; i < 2; ++i) {
        Dialogs::setNextDirectory(QString::fromStdString(out));
        p->btnConvClick();
        EXPECT_EQ(p->btnConv->text(), "interrupt");
        // The track bar is locked during the range conversion and unlocked when it ends.
        EXPECT_FALSE(p->TrackBar1->isEnabled());
        ASSERT_TRUE(WaitFor([p] { return !p->RangeConvRunning; }, 60000));
        EXPECT_EQ(Dialogs::lastText().toStdString(), "Done! Open directory with records?");
        EXPECT_TRUE(p->TrackBar1->isEnabled());
    }
    p->JoinWorkers();
    EXPECT_EQ(test::MoviesIn(out), (std::vector<std::string>{"2015-10-03_09-00-00_001.mp4",
                                                             "2015-10-03_09-00-00_002.mp4"}));
    // ffprobe lists the stream codecs of the second movie, and an h264 stream must be among them.
    const test::RunResult probe =
        test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                   out + "/2015-10-03_09-00-00_002.mp4"});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("h264"), std::string::npos);
    p->reject();
}

}  // namespace
}  // namespace tarvel::gui_test
