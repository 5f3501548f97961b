// Where and how fast a record was made, in the windows, on a card the recorder simulator
// wrote while driving (a slot without a fix every seventh): the records list's line text, the
// track window from its context menu with the export, and the preview's status line and slot
// followed by the track window.

#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QXmlStreamReader>
#include <filesystem>

#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "forms/track_form.h"
#include "gui/gui_fixture.h"
#include "records/area_reader.h"
#include "track/track.h"
#include "ui/dialogs.h"

namespace tarvel::gui_test {
namespace {

#ifdef TARVEL_RECSIM

namespace fs = std::filesystem;

class TrackWindowTest : public GuiTest {
  protected:
    void TearDown() override {
        if (TrackForm) {
            TrackForm->WaitForExport();
        }
        if (RecListForm) {
            RecListForm->JoinWorkers();
        }
        if (RecPreviewForm) {
            RecPreviewForm->JoinWorkers();
        }
        GuiTest::TearDown();
    }

    // The track of record `index` as the core reads it from the card.
    static track::Track CardTrack(int index) {
        return track::ReadTrack(*records::AreaReader::ForCard(*CardOpForm->card()),
                                RecListForm->Records()[static_cast<size_t>(index)],
                                CardOpForm->card()->Ring().RingSlots);
    }

    // The GPX track points of a file, or -1 when it is not well-formed XML.
    static int GpxPoints(const std::string& path) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        QXmlStreamReader xml(&file);
        int points = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"trkpt") {
                ++points;
            }
        }
        return xml.hasError() ? -1 : points;
    }
};

TEST_F(TrackWindowTest, RouteExportAndThePreviewsSlotFollowed) {
    OpenInCardWindow(CardWithRecords({16, 3}));
    CardOpForm->Button3Click();
    ASSERT_TRUE(WaitFor([] { return !RecListForm->Loading(); }));
    QListWidget* list = RecListForm->CheckListBox1;
    ASSERT_EQ(list->count(), 2);
    const track::Track expected = CardTrack(0);
    // Slots 6 and 13 carry no fix: three pieces.
    ASSERT_EQ(expected.segments.size(), 3u);
    ASSERT_EQ(expected.PointCount(), 14u);

    // The list reads no track when it opens; resting on a line reads that line's, and its
    // text then shows below the line.
    EXPECT_TRUE(RecListForm->TrackTip(0).isEmpty());
    const QPoint at = list->visualItemRect(list->item(0)).center();
    QHelpEvent rest(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &rest);
    ASSERT_TRUE(WaitFor([] { return !RecListForm->TrackTip(0).isEmpty(); }));
    const QString tip = RecListForm->TrackTip(0);
    EXPECT_TRUE(tip.startsWith("Start: 53.36")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("\nDistance: ")) << tip.toStdString();
    EXPECT_EQ(list->item(0)->toolTip(), tip);
    auto* popup = RecListForm->findChild<QLabel*>("trackPopup");
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->text(), tip);
    EXPECT_TRUE(RecListForm->TrackTip(1).isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list->viewport(), &leave);
    EXPECT_FALSE(popup->isVisible());

    // The track window from the line's context menu.
    list->setCurrentRow(0);
    emit list->customContextMenuRequested(at);
    QMenu* menu = RecListForm->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    QAction* trackAction = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == "Track...") {
            trackAction = action;
        }
    }
    ASSERT_TRUE(trackAction);
    trackAction->trigger();
    menu->hide();
    TTrackForm* t = TrackForm;
    ASSERT_TRUE(t->isVisible());
    ASSERT_TRUE(WaitFor([t] { return !t->Reading(); }));
    EXPECT_EQ(t->Route->PointCount(), 14);
    EXPECT_EQ(t->ShownTrack().segments.size(), 3u);
    const QString summary = t->findChild<QLabel*>("lblSummary")->text();
    EXPECT_TRUE(summary.startsWith("From 53.36")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Distance ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(" km/h")) << summary.toStdString();
    EXPECT_TRUE(t->MapUrl().toString().startsWith("geo:53.36"))
        << t->MapUrl().toString().toStdString();
    EXPECT_TRUE(t->btnOpenMap->isEnabled());
    EXPECT_EQ(t->MarkedSlot(), -1);

    // The export writes on a job, into the name the save dialog gave; a name without a known
    // extension gets the chosen filter's.
    const fs::path out = dir_ / "tracks";
    fs::create_directories(out);
    struct Export {
        std::string answer;
        std::string written;
    } exports[] = {{"route.gpx", "route.gpx"}, {"plain", "plain.gpx"}};
    for (const Export& e : exports) {
        SCOPED_TRACE(e.answer);
        Dialogs::setNextFileName(QString::fromStdString(out / e.answer));
        ASSERT_TRUE(t->btnExport->isEnabled());
        t->btnExport->click();
        ASSERT_TRUE(WaitFor([t] { return !t->Exporting(); }));
        EXPECT_EQ(GpxPoints(out / e.written), 14);
    }
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::lastText().toStdString();

    // The preview of the same record: its status line shows the battery and the slot's
    // position and speed, and the track window marks the slot shown as the preview moves.
    list->setCurrentRow(0);
    RecListForm->CheckListBox1DblClick();
    TRecPreviewForm* p = RecPreviewForm;
    ASSERT_TRUE(p->isVisible());
    ASSERT_TRUE(WaitFor([p] { return p->ShownSlot() >= 0 && !p->Seeking(); }));
    EXPECT_TRUE(p->lblGps->text().startsWith("battery: ")) << p->lblGps->text().toStdString();
    const QString position = p->lblPosition->text();
    EXPECT_TRUE(position.startsWith("53.36")) << position.toStdString();
    EXPECT_TRUE(position.contains("\u00b0 N, 6.50")) << position.toStdString();
    EXPECT_TRUE(position.endsWith(" km/h")) << position.toStdString();
    EXPECT_EQ(t->MarkedSlot(), p->ShownSlot());
    ASSERT_TRUE(t->Route->MarkedPoint());
    EXPECT_TRUE(t->Route->rect().contains(t->Route->MarkedPoint()->toPoint()));

    // Every slot of the simulator's record holds a key frame: the slot shown is the track
    // bar's.
    struct Move {
        Qt::Key key;
        int32_t slot;
    } moves[] = {{Qt::Key_Right, 1}, {Qt::Key_PageUp, 3}, {Qt::Key_PageDown, 1}};
    for (const Move& m : moves) {
        QTest::keyClick(p->TrackBar1, m.key);
        ASSERT_TRUE(WaitFor([p] { return !p->Seeking(); }));
        EXPECT_EQ(p->ShownSlot(), m.slot);
        EXPECT_EQ(t->MarkedSlot(), m.slot);
    }
    // A slot without a fix: no position beside the battery.
    p->TrackBar1->setValue(13);
    ASSERT_TRUE(WaitFor([p] { return !p->Seeking(); }));
    ASSERT_EQ(p->ShownSlot(), 13);
    EXPECT_EQ(t->MarkedSlot(), 13);
    EXPECT_TRUE(p->lblPosition->text().isEmpty()) << p->lblPosition->text().toStdString();
    EXPECT_TRUE(p->lblGps->text().startsWith("battery: "));
    p->reject();

    // Ctrl+T on the preview of the other record shows that record's track, its slot marked.
    list->setCurrentRow(1);
    RecListForm->CheckListBox1DblClick();
    ASSERT_TRUE(WaitFor([p] { return p->ShownSlot() >= 0 && !p->Seeking(); }));
    QTest::keyClick(p->TrackBar1, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(t->isVisible());
    ASSERT_TRUE(WaitFor([t] { return !t->Reading(); }));
    EXPECT_EQ(t->Route->PointCount(), static_cast<int>(CardTrack(1).PointCount()));
    EXPECT_EQ(t->MarkedSlot(), p->ShownSlot());
    p->reject();

    // Closing the records list lets go of its session: the track window goes with it.
    RecListForm->reject();
    EXPECT_FALSE(t->isVisible());
}

#endif

}  // namespace
}  // namespace tarvel::gui_test
