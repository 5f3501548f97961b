#include "forms/reclist_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "forms/battery_chart_form.h"
#include "records/delete_last.h"
#include "records/output_dir.h"
#include "records/record_dumps.h"
#include "track/track.h"
#include "ui/dialogs.h"
#include "ui/form_support.h"
#include "ui/job_runner.h"
#include "ui/navigation.h"
#include "ui/window_pos.h"

using namespace tarvel;
using namespace tarvel::ui;

namespace {

// The picture shown while the pointer rests on a line (kept at this size, 16 bits a pixel:
// some 15 KB a record).
constexpr int kThumbWidth = 96;
constexpr int kThumbHeight = 76;
// Lines a window never resized shows at once, at least.
constexpr int kDefaultLines = 17;
constexpr int kDefaultWidth = 360;
constexpr char kWidthValue[] = "Wnd3Width";
constexpr char kHeightValue[] = "Wnd3Height";

bool WithCtrl(const QKeyEvent* key) {
    return key->modifiers() & Qt::ControlModifier;
}

// Every line of the list one height: the text's, and never below the list box's 13 pixels.
int RowHeight(const QFont& font) {
    return std::max(13, QFontMetrics(font).height());
}

class RowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(RowHeight(option.font));
        return size;
    }
};

// The client height that leaves the list `lines` lines, as Layout places it.
int HeightFor(int lines, int rowHeight, int frame) {
    const int barHeight = 3 * 10 / 2;
    return 68 + lines * rowHeight + 2 * frame + 8 + barHeight + 8 + barHeight + 8;
}

}  // namespace

TRecListForm::TRecListForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Records list");
    ApplyFormFont(this);

    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setObjectName("CheckListBox1");
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setItemDelegate(new RowDelegate(CheckListBox1));
    CheckListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    CheckListBox1->setMouseTracking(true);
    // A record's picture shows beside its line while the pointer rests on it: the lines
    // stay one text line high.
    thumbPopup_ = new QLabel(this, Qt::ToolTip);
    thumbPopup_->setObjectName("thumbnailPopup");
    thumbPopup_->setFrameShape(QFrame::Box);
    // Where the record was made and how far it went, below the picture; read when the
    // pointer first rests on the line.
    trackPopup_ = new QLabel(this, Qt::ToolTip);
    trackPopup_->setObjectName("trackPopup");
    trackPopup_->setFrameShape(QFrame::Box);
    trackPopup_->setMargin(3);
    trackPopup_->setPalette(QToolTip::palette());
    trackPopup_->setBackgroundRole(QPalette::ToolTipBase);
    trackPopup_->setForegroundRole(QPalette::ToolTipText);
    trackPopup_->setAutoFillBackground(true);
    btnSelAll = new QPushButton("Select all", this);
    btnSelAll->setObjectName("btnSelAll");
    btnSelInv = new QPushButton("Invert selection", this);
    btnSelInv->setObjectName("btnSelInv");
    btnEraseLastRec = new QPushButton("Delete the last rec.", this);
    btnEraseLastRec->setObjectName("btnEraseLastRec");
    btnStartConv = new QPushButton("Convert", this);
    btnStartConv->setObjectName("btnStartConv");
    for (QPushButton* b : {btnSelAll, btnSelInv, btnEraseLastRec, btnStartConv}) {
        b->setAutoDefault(false);
    }
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setObjectName("ProgressBar2");
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }
    Label1 = new QLabel("Conversion progress:", this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2 = new QLabel("Records list obtaining:", this);
    Label2->setObjectName("Label2");
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(100);
    moveSettle_ = new QTimer(this);
    moveSettle_->setSingleShot(true);
    moveSettle_->setInterval(500);

    contextMenu_ = new QMenu(this);
    contextMenu_->addAction("Battery chart", this, [this] { ShowBatteryChart(); });
    contextMenu_->addAction("Track...", this, [this] { ShowTrack(); });

    connect(btnSelAll, &QPushButton::clicked, this, &TRecListForm::btnSelAllClick);
    connect(btnSelInv, &QPushButton::clicked, this, &TRecListForm::btnSelInvClick);
    connect(btnStartConv, &QPushButton::clicked, this, &TRecListForm::btnStartConvClick);
    connect(btnEraseLastRec, &QPushButton::clicked, this, &TRecListForm::btnEraseLastRecClick);
    connect(Timer1, &QTimer::timeout, this, &TRecListForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TRecListForm::Timer2Timer);
    connect(moveSettle_, &QTimer::timeout, this, &TRecListForm::SavePosition);
    connect(CheckListBox1, &QListWidget::itemDoubleClicked, this,
            &TRecListForm::CheckListBox1DblClick);
    connect(CheckListBox1, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) {
                if (!Loading() && CheckListBox1->itemAt(pos)) {
                    CheckListBox1->setCurrentItem(CheckListBox1->itemAt(pos));
                    contextMenu_->popup(CheckListBox1->viewport()->mapToGlobal(pos));
                }
            });
    CheckListBox1->installEventFilter(this);
    CheckListBox1->viewport()->installEventFilter(this);
    btnStartConv->installEventFilter(this);
    btnEraseLastRec->installEventFilter(this);
    btnSelAll->installEventFilter(this);

    batteryChart_ = new TBatteryChartForm(this);
    resize(DefaultSize());
}

QSize TRecListForm::DefaultSize() {
    QFont font;
    font.setPixelSize(11);
    QListWidget probe;
    return {kDefaultWidth,
            std::max(320, HeightFor(kDefaultLines, RowHeight(font), probe.frameWidth()))};
}

TRecListForm::~TRecListForm() {
    CloseSession();
    retirement_.JoinAll();
}

const std::vector<records::TRecord>& TRecListForm::Records() const {
    static const std::vector<records::TRecord> none;
    return session_ ? session_->Records() : none;
}

bool TRecListForm::Loading() const {
    return session_ && (session_->Loading() || Timer2->isActive());
}

void TRecListForm::JoinWorkers() {
    retirement_.JoinAll();
    if (session_) {
        session_->WaitForJobs();
    }
}

void TRecListForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TRecListForm::FormShow() {
    // The size the user gave the window last time, else one that shows 17 lines or more.
    QSettings settings(QStringLiteral("ORN-5"), QStringLiteral("Tarvel"));
    const QSize defaults = DefaultSize();
    resize(settings.value(kWidthValue, defaults.width()).toInt(),
           settings.value(kHeightValue, defaults.height()).toInt());
    move(LoadWindowPos(this, "Wnd3XPos", "Wnd3YPos"));
    thumbnails_.clear();
    HideLinePopups();
    CloseSession();
    CheckListBox1->clear();
    ProgressBar1->setValue(0);
    Timer1->stop();
    ProgressBar2->setEnabled(true);
    ProgressBar2->setValue(0);
    Timer2->stop();
    closeAfterDelete_ = false;
    btnEraseLastRec->setEnabled(card_ && !card_->ImageMode());
    if (card_ || found_) {
        const uint64_t generation = ++generation_;
        stream::SessionEvents events;
        events.recordAdded = [this](int32_t index) { AppendRecord(index); };
        events.loadEnded = [this](const base::Outcome&) { session_->StartThumbnails(); };
        events.thumbnail = [this](int32_t index, const stream::PreviewPicture& picture) {
            SetThumbnail(index, picture);
        };
        base::Poster post =
            QueuedPoster(this, [this, generation] { return generation == generation_; });
        session_ = card_ ? std::make_unique<stream::RecordsSession>(*card_, std::move(post),
                                                                    std::move(events))
                         : std::make_unique<stream::RecordsSession>(*found_, std::move(post),
                                                                    std::move(events));
    }
    if (!session_ || !session_->StartLoading()) {
        Dialogs::ShowMessage(card::DialogKind::Information, kNoRecordsText);
        QTimer::singleShot(0, this, &QDialog::close);
        return;
    }
    Timer2->start();
}

void TRecListForm::CloseSession() {
    // Whatever the session still hands over is not heard: its jobs are told to stop and end
    // on a thread of their own.
    ++generation_;
    tarvel::ui::Nav().ForgetSession(session_.get());
    batteryChart_->Forget(session_.get());
    trackTips_.clear();
    trackReads_.clear();
    retirement_.Retire(std::move(session_));
}

void TRecListForm::AppendRecord(int32_t index) {
    const std::string& line = session_->Lines()[static_cast<size_t>(index)];
    auto* item = new QListWidgetItem(QString::fromStdString(line), CheckListBox1);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
}

void TRecListForm::Timer2Timer() {
    const records::RecListLoadTh* loader = session_ ? session_->Loader() : nullptr;
    if (!loader) {
        // Found records come without a walk: the list is complete once they are in.
        const bool listed = session_ && !session_->Loading();
        ProgressBar2->setEnabled(listed);
        if (listed) {
            ProgressBar2->setValue(100);
            Timer2->stop();
        }
        return;
    }
    ProgressBar2->setEnabled(true);
    const int32_t total = loader->LoadTotal();
    const int32_t position = loader->LoadPosition();
    if (total > 0) {
        ProgressBar2->setValue(static_cast<int>(static_cast<int64_t>(position) * 100 / total));
    }
    // A walk over nothing ends with nothing to count; it is over all the same.
    if ((total > 0 && position == total) || loader->LoadFailed() || loader->Job().Ended()) {
        ProgressBar2->setValue(100);
        Timer2->stop();
    }
}

void TRecListForm::SetThumbnail(int32_t index, const stream::PreviewPicture& picture) {
    if (index < 0 || index >= CheckListBox1->count()) {
        return;
    }
    const QImage image =
        PictureImage(picture)
            .scaled(kThumbWidth, kThumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB16);
    thumbnails_.insert(index, QPixmap::fromImage(image));
}

void TRecListForm::ShowLinePopups(const QPoint& viewportPos) {
    const QModelIndex index = CheckListBox1->indexAt(viewportPos);
    popupRow_ = index.isValid() ? index.row() : -1;
    popupPos_ = viewportPos;
    ShowThumbnailPopup(index, viewportPos);
    ShowTrackPopup();
}

void TRecListForm::HideLinePopups() {
    thumbPopup_->hide();
    trackPopup_->hide();
    popupRow_ = -1;
}

void TRecListForm::ShowThumbnailPopup(const QModelIndex& index, const QPoint& viewportPos) {
    const QPixmap picture = index.isValid() ? thumbnails_.value(index.row()) : QPixmap();
    if (picture.isNull()) {
        thumbPopup_->hide();
        return;
    }
    thumbPopup_->setPixmap(picture);
    thumbPopup_->adjustSize();
    // Right of the pointer, below the line, so that the line itself stays readable.
    const QRect line = CheckListBox1->visualRect(index);
    const QPoint at =
        CheckListBox1->viewport()->mapToGlobal(QPoint(viewportPos.x() + 16, line.bottom() + 2));
    thumbPopup_->move(at);
    thumbPopup_->show();
}

void TRecListForm::ShowTrackPopup() {
    const int32_t row = popupRow_;
    const records::TRecord* record = session_ ? session_->Record(row) : nullptr;
    if (!record) {
        trackPopup_->hide();
        return;
    }
    if (const auto known = trackTips_.constFind(row); known != trackTips_.cend()) {
        if (known->isEmpty()) {
            trackPopup_->hide();
            return;
        }
        trackPopup_->setText(*known);
        trackPopup_->adjustSize();
        // Under the picture when there is one, else where the picture would be.
        const QRect line = CheckListBox1->visualRect(CheckListBox1->model()->index(row, 0));
        trackPopup_->move(thumbPopup_->isVisible()
                              ? thumbPopup_->geometry().bottomLeft() + QPoint(0, 2)
                              : CheckListBox1->viewport()->mapToGlobal(
                                    QPoint(popupPos_.x() + 16, line.bottom() + 2)));
        trackPopup_->show();
        return;
    }
    trackPopup_->hide();
    // The track is read once per record and session, when the pointer first rests on its
    // line; opening the list reads none.
    if (trackReads_.contains(row) || Deleting()) {
        return;
    }
    trackReads_.insert(row);
    const uint64_t generation = generation_;
    session_->StartTrack(
        *record, QueuedPoster(this, [this, generation] { return generation == generation_; }),
        [this, row](base::Result<track::Track> result) {
            trackReads_.remove(row);
            if (result.outcome.IsStopped()) {
                return;
            }
            // A track that cannot be read shows nothing, and is not read again.
            QString text;
            if (result.value) {
                text = TrackTipText(*result.value);
            }
            trackTips_.insert(row, text);
            if (QListWidgetItem* item = CheckListBox1->item(row)) {
                item->setToolTip(text);
            }
            if (popupRow_ == row) {
                ShowTrackPopup();
            }
        });
}

QString TRecListForm::TrackTipText(const track::Track& t) {
    if (t.Empty()) {
        return QStringLiteral("No positions");
    }
    const track::TrackSummary summary = track::Summarise(t);
    return QStringLiteral("Start: %1\nDistance: %2")
        .arg(QString::fromStdString(track::PlaceText(*summary.first)),
             QString::fromStdString(track::DistanceText(summary.distanceMetres)));
}

std::vector<bool> TRecListForm::Checks() const {
    std::vector<bool> checks;
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        checks.push_back(CheckListBox1->item(i)->checkState() == Qt::Checked);
    }
    return checks;
}

void TRecListForm::btnSelAllClick() {
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        CheckListBox1->item(i)->setCheckState(SelectAllNext ? Qt::Checked : Qt::Unchecked);
    }
    btnSelAll->setText(SelectAllNext ? "Deselect all" : "Select all");
    SelectAllNext = !SelectAllNext;
}

void TRecListForm::btnSelInvClick() {
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        QListWidgetItem* item = CheckListBox1->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

void TRecListForm::EnableListControls(bool on) {
    btnSelAll->setEnabled(on);
    btnSelInv->setEnabled(on);
    btnEraseLastRec->setEnabled(on && card_ && !card_->ImageMode());
    CheckListBox1->setEnabled(on);
    btnStartConv->setText(on ? "Convert" : "Interrupt");
    btnStartConv->setEnabled(true);
}

bool TRecListForm::ChooseOutputDir() {
    return ChooseOutputDirWithDialog(this, &OutputDir, session_.get());
}

void TRecListForm::btnStartConvClick() {
    if (ConvRunning) {
        Timer1->stop();
        if (session_) {
            session_->StopBatch();
        }
        Dialogs::ShowMessage(card::DialogKind::Information, kConversionInterruptedText);
        EnableListControls(true);
        ProgressBar1->setValue(0);
        ConvRunning = false;
        return;
    }
    // The records are not all known while the loader runs.
    if (Loading() || Deleting() || !session_) {
        return;
    }
    if (!session_->PlanBatch(Checks())) {
        QListWidgetItem* focused = CheckListBox1->currentItem();
        if (!focused) {
            Dialogs::ShowMessage(card::DialogKind::Information, kNoRecordsSelectedText);
            EnableListControls(true);
            ProgressBar1->setValue(0);
            ConvRunning = false;
            return;
        }
        focused->setCheckState(Qt::Checked);
        session_->PlanBatch(Checks());
    }
    if (!ChooseOutputDir()) {
        return;
    }
    ConvRunning = true;
    EnableListControls(false);
    ProgressBar1->setValue(0);
    if (!session_->StartBatch(OutputDir)) {
        EnableListControls(true);
        ConvRunning = false;
        return;
    }
    Timer1->start();
}

void TRecListForm::Timer1Timer() {
    if (!ConvRunning || !session_) {
        Timer1->stop();
        return;
    }
    const stream::BatchStep step = session_->BatchTick(Checks());
    ProgressBar1->setValue(step.progress);
    switch (step.kind) {
        case stream::BatchStep::Kind::Failed:
        case stream::BatchStep::Kind::Stopped:
        case stream::BatchStep::Kind::Idle:
            Timer1->stop();
            if (step.kind == stream::BatchStep::Kind::Failed) {
                Dialogs::ShowMessage(card::DialogKind::Error,
                                     QString::fromStdString(step.outcome.message));
            }
            EnableListControls(true);
            ProgressBar1->setValue(0);
            ConvRunning = false;
            break;
        case stream::BatchStep::Kind::RecordDone:
            if (step.index >= 0 && step.index < CheckListBox1->count()) {
                CheckListBox1->item(step.index)->setCheckState(Qt::Unchecked);
            }
            break;
        case stream::BatchStep::Kind::Started:
            RecordIndex = step.index;
            break;
        case stream::BatchStep::Kind::Converting:
            break;
        case stream::BatchStep::Kind::Finished:
            EndBatch();
            break;
    }
}

void TRecListForm::EndBatch() {
    Timer1->stop();
    if (Dialogs::AskYesNo(card::DialogKind::Information, kBatchDoneQuestion)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(OutputDir)));
    }
    const bool quit = Dialogs::AskYesNo(card::DialogKind::Warning, kCloseProgramQuestion);
    EnableListControls(true);
    ProgressBar1->setValue(0);
    ConvRunning = false;
    QTimer::singleShot(0, this, &QDialog::close);
    if (quit) {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
}

void TRecListForm::btnEraseLastRecClick() {
    if (!session_ || session_->Count() == 0 || Loading() || ConvRunning || Deleting()) {
        return;
    }
    if (!Dialogs::AskYesNo(card::DialogKind::Warning, records::kDeleteLastQuestion)) {
        return;
    }
    // The write may be slow on a real card: the window stays responsive meanwhile, with the
    // button that started it disabled.
    if (!session_->StartDeleteLast([this](const base::Outcome& o) { DeleteEnded(o); })) {
        return;
    }
    btnEraseLastRec->setEnabled(false);
    setCursor(Qt::BusyCursor);
}

void TRecListForm::DeleteEnded(const base::Outcome& outcome) {
    unsetCursor();
    btnEraseLastRec->setEnabled(card_ && !card_->ImageMode() && !ConvRunning);
    if (outcome.Ok()) {
        delete CheckListBox1->takeItem(CheckListBox1->count() - 1);
        trackTips_.remove(CheckListBox1->count());
    }
    Dialogs::ShowMessage(outcome.Ok() ? card::DialogKind::Information : card::DialogKind::Error,
                         QString::fromStdString(outcome.message));
    if (closeAfterDelete_) {
        closeAfterDelete_ = false;
        QTimer::singleShot(0, this, &QDialog::close);
    }
}

void TRecListForm::CheckListBox1DblClick() {
    if (Loading() || Deleting() || !session_ || !session_->Record(CheckListBox1->currentRow())) {
        return;
    }
    RecordIndex = CheckListBox1->currentRow();
    HideLinePopups();
    tarvel::ui::Nav().ShowPreview(*session_, RecordIndex);
}

bool TRecListForm::ListKeyDown(QKeyEvent* key) {
    if (key->modifiers() & Qt::ShiftModifier) {
        ShiftAnchor = std::max(CheckListBox1->currentRow(), 0);
    }
    if (!WithCtrl(key)) {
        return false;
    }
    const int i = CheckListBox1->currentRow();
    const records::TRecord* record = session_ ? session_->Record(i) : nullptr;
    const bool focused = record != nullptr;
    switch (key->key()) {
        case Qt::Key_I:
            if (focused) {
                Dialogs::ShowMessage(
                    card::DialogKind::Plain,
                    QString::fromStdString(records::FullDumpText(*record, i, session_->Ring())));
            }
            return true;
        case Qt::Key_Y:
            if (focused) {
                Dialogs::ShowMessage(
                    card::DialogKind::Plain,
                    QString::fromStdString(records::ShortDumpText(*record, i, session_->Ring())));
            }
            return true;
        case Qt::Key_B:
            if (focused) {
                ExportBattery();
            }
            return true;
        default:
            return false;
    }
}

void TRecListForm::ExportBattery() {
    const int32_t index = CheckListBox1->currentRow();
    std::string dir;
    if (!ChooseOutputDirWithDialog(this, &dir, session_.get())) {
        return;
    }
    // The export reads a sector per slot: a job of the session. A file that cannot be
    // written is passed over without a message, as the export always did.
    session_->StartBatteryExport(index, dir, QueuedPoster(this), {});
}

void TRecListForm::ShowBlockList() {
    const int i = CheckListBox1->currentRow();
    const records::TRecord* record = session_ ? session_->Record(i) : nullptr;
    // Shown beside this window, taking input while it is up.
    if (Loading() || !record) {
        tarvel::ui::Nav().ShowBlockList(nullptr, nullptr);
    } else {
        tarvel::ui::Nav().ShowBlockList(session_.get(), record);
    }
}

void TRecListForm::ShowTrack() {
    const int i = CheckListBox1->currentRow();
    if (!session_ || !session_->Record(i)) {
        return;
    }
    HideLinePopups();
    tarvel::ui::Nav().ShowTrack(*session_, i, -1);
}

void TRecListForm::ShowBatteryChart() {
    const int i = CheckListBox1->currentRow();
    const records::TRecord* record = session_ ? session_->Record(i) : nullptr;
    if (!record) {
        return;
    }
    batteryChart_->ShowRecord(session_.get(), *record, CheckListBox1->item(i)->text());
    batteryChart_->show();
    batteryChart_->raise();
}

bool TRecListForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == CheckListBox1) {
            return ListKeyDown(key);
        }
        if ((watched == btnStartConv || watched == btnEraseLastRec) && WithCtrl(key) &&
            key->key() == Qt::Key_D) {
            if (Dialogs::AskYesNo(card::DialogKind::Warning, records::kForgetOutputDirQuestion)) {
                QSettingsStore settings;
                records::ForgetOutputDir(settings);
            }
            return true;
        }
        if (watched == btnSelAll && WithCtrl(key) && key->key() == Qt::Key_N) {
            ShowBlockList();
            return true;
        }
    }
    if (watched == CheckListBox1->viewport()) {
        if (event->type() == QEvent::ToolTip) {
            ShowLinePopups(static_cast<QHelpEvent*>(event)->pos());
            return true;
        }
        if (event->type() == QEvent::Leave || event->type() == QEvent::Wheel ||
            (event->type() == QEvent::MouseMove &&
             CheckListBox1->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row() !=
                 popupRow_)) {
            HideLinePopups();
        }
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ShiftModifier)) {
                QListWidgetItem* item = CheckListBox1->itemAt(mouse->position().toPoint());
                if (item) {
                    CheckListBox1->setCurrentItem(item);
                    const int focused = CheckListBox1->row(item);
                    const int from = std::min(ShiftAnchor, focused);
                    const int till = std::max(ShiftAnchor, focused);
                    for (int i = std::max(from, 0); i <= till && i < CheckListBox1->count(); ++i) {
                        CheckListBox1->item(i)->setCheckState(Qt::Checked);
                    }
                    // The release would toggle a check box under the pointer.
                    swallowRelease_ = true;
                    return true;
                }
            }
        } else if (event->type() == QEvent::MouseButtonRelease && swallowRelease_) {
            swallowRelease_ = false;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TRecListForm::reject() {
    // Escape or the close button during a batch: the batch goes on unless the user says so.
    if (ConvRunning) {
        if (!Dialogs::AskYesNo(card::DialogKind::Warning, kInterruptQuestion)) {
            return;
        }
        btnStartConvClick();
    }
    QDialog::reject();
}

void TRecListForm::done(int result) {
    HideLinePopups();
    if (Deleting()) {
        // The card window shows the service sector once this window is gone: the deletion
        // writing it ends first (a two-sector write).
        closeAfterDelete_ = true;
        return;
    }
    SavePosition();
    FormCloseQuery();
    QDialog::done(result);
}

void TRecListForm::FormCloseQuery() {
    CheckListBox1->clear();
    Timer2->stop();
    Timer1->stop();
    CloseSession();
    // Found records are given anew for every showing; their card is let go of meanwhile.
    found_.reset();
    // A window closed during a batch opens idle next time.
    ConvRunning = false;
    EnableListControls(true);
    ProgressBar1->setValue(0);
}

void TRecListForm::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (isVisible()) {
        moveSettle_->start();
    }
}

void TRecListForm::SavePosition() {
    if (!isVisible()) {
        return;
    }
    SaveWindowPos(this, "Wnd3XPos", "Wnd3YPos");
    QSettings settings(QStringLiteral("ORN-5"), QStringLiteral("Tarvel"));
    settings.setValue(kWidthValue, width());
    settings.setValue(kHeightValue, height());
}

void TRecListForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Layout();
    if (isVisible()) {
        moveSettle_->start();
    }
}

void TRecListForm::Layout() {
    const int F = 10;
    const int G = 10;
    const int width = std::max(this->width(), 36 * F);
    const int height = std::max(this->height(), 154);
    if (width != this->width() || height != this->height()) {
        resize(width, height);
        return;
    }
    const int W = (width - 24) / 2;
    btnSelAll->setGeometry(8, 8, W, 22);
    btnSelInv->setGeometry(16 + W, 8, W, 22);
    btnEraseLastRec->setGeometry(8, 38, W, 22);
    btnStartConv->setGeometry(16 + W, 38, W, 22);
    const int barHeight = 3 * G / 2;
    const int labelWidth = std::max(Label1->sizeHint().width(), Label2->sizeHint().width());
    const int bar1Top = height - 8 - barHeight;
    const int bar2Top = bar1Top - 8 - barHeight;
    Label2->setGeometry(8, bar2Top - 2, labelWidth, barHeight);
    Label1->setGeometry(8, bar1Top - 2, labelWidth, barHeight);
    const int barLeft = 8 + labelWidth + 8;
    ProgressBar2->setGeometry(barLeft, bar2Top, width - 8 - barLeft, barHeight);
    ProgressBar1->setGeometry(barLeft, bar1Top, width - 8 - barLeft, barHeight);
    CheckListBox1->setGeometry(8, 68, width - 16, bar2Top - 8 - 68);
}
