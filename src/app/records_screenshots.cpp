#include "app/records_screenshots.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include "app/forms.h"
#include "forms/battery_chart_form.h"
#include "forms/blocklist_form.h"
#include "forms/cardopunit.h"
#include "forms/reclist_form.h"
#include "forms/recpreview_form.h"
#include "forms/track_form.h"

namespace {

void SendKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &press);
}

}  // namespace

void AddRecordsScreenshotSteps(std::vector<std::function<void()>>& steps,
                               std::function<void(QWidget*, const char*)> save) {
    steps.push_back([] { CardOpForm->Button3Click(); });
    // Loading and the thumbnails take a moment.
    steps.push_back([] {});
    steps.push_back([save] {
        if (RecListForm->CheckListBox1->count() > 0) {
            RecListForm->CheckListBox1->item(0)->setCheckState(Qt::Checked);
            RecListForm->CheckListBox1->setCurrentRow(RecListForm->CheckListBox1->count() - 1);
        }
        save(RecListForm, "records-window");
        RecListForm->CheckListBox1DblClick();
    });
    steps.push_back(
        [] { RecPreviewForm->TrackBar1->setValue(RecPreviewForm->TrackBar1->maximum() / 2); });
    steps.push_back([save] {
        save(RecPreviewForm, "preview-window");
        SendKey(RecPreviewForm->TrackBar1, Qt::Key_O, Qt::ControlModifier);
    });
    steps.push_back([save] {
        save(RecPreviewForm, "analysis-window");
        RecPreviewForm->reject();
        RecListForm->CheckListBox1->setCurrentRow(0);
        if (QMenu* menu = RecListForm->findChild<QMenu*>(); menu && !menu->actions().isEmpty()) {
            menu->actions().first()->trigger();
        }
    });
    steps.push_back([save] {
        save(RecListForm->BatteryChartForm(), "battery-chart-window");
        RecListForm->BatteryChartForm()->hide();
        SendKey(RecListForm->btnSelAll, Qt::Key_N, Qt::ControlModifier);
    });
    steps.push_back([save] {
        save(BlockListForm, "blocklist-window");
        BlockListForm->hide();
        // The track window as the preview leaves it: the slot shown marked.
        RecListForm->CheckListBox1->setCurrentRow(0);
        RecListForm->CheckListBox1DblClick();
    });
    steps.push_back(
        [] { RecPreviewForm->TrackBar1->setValue(RecPreviewForm->TrackBar1->maximum() * 2 / 3); });
    steps.push_back([] { SendKey(RecPreviewForm->TrackBar1, Qt::Key_T, Qt::ControlModifier); });
    steps.push_back([save] {
        save(TrackForm, "track-window");
        TrackForm->hide();
        RecPreviewForm->reject();
        RecListForm->reject();
    });
}
