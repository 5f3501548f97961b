#include "app/mainunit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSocketNotifier>

#include "app/forms.h"
#include "base/build_date.h"
#include "base/job.h"
#include "forms/cardopunit.h"
#include "forms/rescue_form.h"
#include "media/device_access.h"
#include "media/device_monitor.h"
#include "media/texts.h"
#include "ui/dialogs.h"
#include "ui/form_support.h"
#include "ui/window_pos.h"

int32_t ChangeCounter = 1;

namespace {
constexpr char kX[] = "Wnd1XPos";
constexpr char kY[] = "Wnd1YPos";
}  // namespace

TRemovableDrivesSelectForm::TRemovableDrivesSelectForm() {
    ApplyFormFont(this);
    setWindowTitle(QStringLiteral("Tarvel"));
    setFixedSize(240, 200);
    const int cw = 240;
    const int ch = 200;

    btnOk = new QPushButton(QStringLiteral("Open memory card"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(8, ch - 22 - 32, cw - 16, 22);
    btnRefresh = new QPushButton(QStringLiteral("Refresh media list"), this);
    btnRefresh->setObjectName("btnRefresh");
    btnRefresh->setGeometry(8, btnOk->y() - 22 - 8, cw - 16, 22);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(8, 8, cw - 16, btnRefresh->y() - 16);
    lblVer = new QLabel(QStringLiteral("Version: ") +
                            QString::fromStdString(tarvel::VersionText(tarvel::base::BuildDate())),
                        this);
    lblVer->setObjectName("lblVer");
    lblVer->adjustSize();
    lblVer->move(cw - 8 - lblVer->width(), ch - 8 - lblVer->height());

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    moveSettled_ = new QTimer(this);
    moveSettled_->setSingleShot(true);
    moveSettled_->setInterval(300);
    connect(moveSettled_, &QTimer::timeout, this, [this] {
        if (CountEvents) {
            SaveWindowPos(this, kX, kY);
            CountEvent();
        }
    });

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { OpenSelectedMedia(); });
    ListBox1->installEventFilter(this);
    btnOk->installEventFilter(this);
    contextMenu_ = new QMenu(this);
    contextMenu_->addAction(QStringLiteral("Rescue records..."), this,
                            [this] { RescueSelectedMedia(); });
    contextMenu_->addAction(QStringLiteral("Rescue records from a file..."), this,
                            [this] { RescueChosenFile(); });
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListBox1, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QListWidgetItem* item = ListBox1->itemAt(pos)) {
            ListBox1->setCurrentItem(item);
        }
        contextMenu_->actions().at(0)->setEnabled(ListBox1->currentItem() != nullptr);
        contextMenu_->popup(ListBox1->viewport()->mapToGlobal(pos));
    });

    ListSource = [] { return tarvel::media::ListRemovableDrives(); };
    AdminCheck = [] { return tarvel::media::IsUserAdmin(); };
}

TRemovableDrivesSelectForm::~TRemovableDrivesSelectForm() = default;

void TRemovableDrivesSelectForm::StartDeviceMonitor() {
    monitor_ = std::make_unique<tarvel::media::DeviceMonitor>();
    if (monitor_->Fd() < 0) {
        return;
    }
    notifier_ = new QSocketNotifier(monitor_->Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        for (int n = monitor_->DrainEvents(); n > 0; --n) {
            DeviceChanged();
        }
    });
}

void TRemovableDrivesSelectForm::CountEvent() {
    if (CountEvents) {
        ++ChangeCounter;
    }
}

void TRemovableDrivesSelectForm::DeviceChanged() {
    CountEvent();
}

void TRemovableDrivesSelectForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    CountEvent();
    moveSettled_->start();
}

void TRemovableDrivesSelectForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    CountEvent();
}

void TRemovableDrivesSelectForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TRemovableDrivesSelectForm::FormShow() {
    const QPoint pos = LoadWindowPos(this, kX, kY);
    if (AdminCheck()) {
        CountEvents = true;
        move(pos);
        if (!Timer1->isActive()) {
            Timer1->setInterval(1);
            Timer1->start();
        }
    } else {
        Dialogs::MessageDlg(QStringLiteral("The program must be run as administrator!"),
                            Dialogs::Kind::Warning, Dialogs::Buttons::Ok);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TRemovableDrivesSelectForm::closeEvent(QCloseEvent* event) {
    CountEvents = false;
    Timer1->stop();
    SaveWindowPos(this, kX, kY);
    event->accept();
    QCoreApplication::quit();
}

bool TRemovableDrivesSelectForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == ListBox1 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            OpenSelectedMedia();
            return true;
        }
        if (watched == ListBox1 && key->key() == Qt::Key_R &&
            (key->modifiers() & Qt::ControlModifier)) {
            if (ListBox1->currentItem()) {
                RescueSelectedMedia();
            } else {
                RescueChosenFile();
            }
            return true;
        }
        if (watched == btnOk && key->key() == Qt::Key_M &&
            (key->modifiers() & Qt::ControlModifier)) {
            OpenCardImage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TRemovableDrivesSelectForm::ListRemovableDrives(std::function<void()> filled) {
    if (filled) {
        afterListing_.push_back(std::move(filled));
    }
    if (listing_) {
        listAgain_ = true;
        return;
    }
    listing_ = true;
    listAgain_ = false;
    auto list = std::make_shared<tarvel::media::MediaList>();
    jobs_.Start(
        "media list",
        [source = ListSource, list](tarvel::base::JobControl&) {
            *list = source();
            return tarvel::base::Outcome::Success();
        },
        [this, list](const tarvel::base::Outcome&) {
            listing_ = false;
            if (listAgain_) {
                ListRemovableDrives();
                return;
            }
            FillList(*list);
            std::vector<std::function<void()>> then;
            then.swap(afterListing_);
            for (auto& f : then) {
                f();
            }
        });
}

void TRemovableDrivesSelectForm::FillList(const tarvel::media::MediaList& list) {
    ++RefreshCount;
    ListBox1->clear();
    for (const auto& message : list.messages) {
        Dialogs::ShowMessage(QString::fromStdString(message));
    }
    listedPaths_.clear();
    for (size_t i = 0; i < list.lines.size(); ++i) {
        ListBox1->addItem(QString::fromStdString(list.lines[i]));
        // A line is parsed only where it comes from the list, and only when no probe says
        // whose line it is.
        listedPaths_.push_back(i < list.probes.size()
                                   ? list.probes[i].path
                                   : tarvel::media::MediaLinePath(list.lines[i]));
    }
}

void TRemovableDrivesSelectForm::btnRefreshClick() {
    const int index = ListBox1->currentRow();
    Timer1->start();
    ListRemovableDrives([this, index] {
        if (index >= 0 && index < ListBox1->count()) {
            ListBox1->setCurrentRow(index);
        }
    });
}

void TRemovableDrivesSelectForm::btnOkClick() {
    OpenSelectedMedia();
}

void TRemovableDrivesSelectForm::Timer1Timer() {
    Timer1->setInterval(500);
    if (ExitOnCardClose) {
        Timer1->stop();
        close();
        QCoreApplication::quit();
        return;
    }
    if (!timerSeenFirst_) {
        timerSeenFirst_ = true;
        lastSeenCounter_ = ChangeCounter;
    }
    if (ChangeCounter != 0) {
        if (ChangeCounter == lastSeenCounter_) {
            ChangeCounter = 0;
            lastSeenCounter_ = 0;
            RefreshAndAutoOpen();
        } else {
            lastSeenCounter_ = ChangeCounter;
        }
    }
    if (!isVisible() && (!CardOpForm || !CardOpForm->isVisible())) {
        show();
    }
}

void TRemovableDrivesSelectForm::RefreshAndAutoOpen() {
    const int index = ListBox1->currentRow();
    ListRemovableDrives([this, index] {
        if (index >= 0 && index < ListBox1->count()) {
            ListBox1->setCurrentRow(index);
        }
        // Not while the card window is up meanwhile, or the list is gone.
        if (!AutoOpen || ListBox1->count() != 1 || !CardOpForm || CardOpForm->isVisible() ||
            !Timer1->isActive()) {
            return;
        }
        ListBox1->setCurrentRow(0);
        if (tarvel::media::MediaLineIsFat32(ListBox1->item(0)->text().toStdString())) {
            Timer1->stop();
            OpenSelectedMedia();
        }
    });
}

void TRemovableDrivesSelectForm::OpenSelectedMedia() {
    QListWidgetItem* item = ListBox1->currentItem();
    if (!item || !ListBox1->item(ListBox1->currentRow())) {
        return;
    }
    if (!tarvel::media::MediaLineIsFat32(item->text().toStdString())) {
        Dialogs::MessageDlg(QStringLiteral("This filesystem is not supported."),
                            Dialogs::Kind::Error, Dialogs::Buttons::Ok);
        return;
    }
    const int row = ListBox1->currentRow();
    SelectedMedia = item->text();
    SelectedPath =
        row < static_cast<int>(listedPaths_.size())
            ? QString::fromStdString(listedPaths_[static_cast<size_t>(row)])
            : QString::fromStdString(tarvel::media::MediaLinePath(SelectedMedia.toStdString()));
    ImageMode = false;
    ShowCardForm();
}

void TRemovableDrivesSelectForm::OpenMediaPath(const QString& path) {
    SelectedMedia = path;
    SelectedPath = path;
    ImageMode = QFileInfo(path).isDir();
    ShowCardForm();
}

void TRemovableDrivesSelectForm::ShowCardForm() {
    Timer1->stop();
    CountEvents = false;
    CardOpForm->SetMedium(SelectedPath.toStdString(), ImageMode);
    ShowModal(CardOpForm, [this] {
        CountEvents = true;
        ImageMode = false;
        Timer1->setInterval(1);
        Timer1->start();
    });
}

void TRemovableDrivesSelectForm::OpenCardImage() {
    Timer1->stop();
    const QString file =
        Dialogs::GetOpenFileName(this, QStringLiteral("Open card image"),
                                 {QStringLiteral("Recording files (hc00info.hcf)"),
                                  QStringLiteral("Disk image files (*.img *.bin *.raw *.iso)"),
                                  QStringLiteral("All files (*)")});
    if (!file.isEmpty() && CardOpForm) {
        const QFileInfo info(file);
        if (info.fileName().compare(QStringLiteral("hc00info.hcf"), Qt::CaseInsensitive) == 0) {
            SelectedMedia = QDir::toNativeSeparators(info.absolutePath());
            ImageMode = true;
        } else {
            SelectedMedia = info.absoluteFilePath();
            ImageMode = false;
        }
        SelectedPath = SelectedMedia;
        CountEvents = false;
        ShowCardForm();
        return;
    }
    Timer1->start();
}

void TRemovableDrivesSelectForm::RescueSelectedMedia() {
    const int row = ListBox1->currentRow();
    if (row < 0 || row >= static_cast<int>(listedPaths_.size())) {
        return;
    }
    // Any line: a damaged card need not show as FAT32 any more.
    RescuePath(QString::fromStdString(listedPaths_[static_cast<size_t>(row)]));
}

void TRemovableDrivesSelectForm::RescueChosenFile() {
    const QString file =
        Dialogs::GetOpenFileName(this, QStringLiteral("Rescue records from"),
                                 {QStringLiteral("Disk image files (*.img *.bin *.raw *.iso)"),
                                  QStringLiteral("All files (*)")});
    if (!file.isEmpty()) {
        RescuePath(file);
    }
}

void TRemovableDrivesSelectForm::RescuePath(const QString& path) {
    if (QFileInfo(path).isDir()) {
        Dialogs::MessageDlg(QStringLiteral("A card image directory holds no card to rescue; "
                                           "choose a device or an image file."),
                            Dialogs::Kind::Error, Dialogs::Buttons::Ok);
        return;
    }
    if (!rescue_) {
        rescue_ = new TRescueForm(this);
    }
    // No refresh opens a card meanwhile.
    Timer1->stop();
    CountEvents = false;
    rescue_->SetMedium(path.toStdString());
    ShowModal(rescue_, [this] {
        CountEvents = true;
        Timer1->setInterval(1);
        Timer1->start();
    });
}
