#pragma once
// The media list, the main form: removable media with a FAT volume, opened into the card
// window; refreshed once window and device events have settled for a whole timer tick.

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/media_list.h"
#include "ui/job_runner.h"

class QLabel;
class QMenu;
class TRescueForm;
class QListWidget;
class QPushButton;
class QSocketNotifier;

namespace tarvel::media {
class DeviceMonitor;
}

// Events not yet answered by a list refresh (window moves and resizes, device changes).
extern int32_t ChangeCounter;

class TRemovableDrivesSelectForm : public QWidget {
  public:
    TRemovableDrivesSelectForm();
    ~TRemovableDrivesSelectForm() override;

    QListWidget* ListBox1;
    QPushButton* btnRefresh;
    QPushButton* btnOk;
    QLabel* lblVer;
    QTimer* Timer1;

    QString SelectedMedia;
    // The file, device or image directory to open, exactly as named: the chosen line's own
    // path, or the path given on the command line or picked with Ctrl+M. Never parsed out of
    // a line (a name may hold ", " and digits itself).
    QString SelectedPath;
    bool ImageMode = false;
    bool AutoOpen = true;
    bool ExitOnCardClose = false;
    bool CountEvents = false;

    // Where the list comes from and who may open cards; tests put their own in. The list
    // source opens each medium to read its boot sector: it runs as a job.
    std::function<tarvel::media::MediaList()> ListSource;
    std::function<bool()> AdminCheck;
    // List refreshes so far (for tests of the debounce).
    int RefreshCount = 0;

    // Refills the list from ListSource on a job; `filled` runs once the new lines are in.
    // A refill asked for while one runs is made after it.
    void ListRemovableDrives(std::function<void()> filled = {});
    // A refill runs.
    bool Listing() const { return listing_; }
    void OpenSelectedMedia();
    // Opens `path` straight into the card window: a card image directory in image mode,
    // else a block device or disk image file.
    void OpenMediaPath(const QString& path);
    // One device-change event, as the udev monitor delivers it.
    void DeviceChanged();
    // Starts watching udev for device events.
    void StartDeviceMonitor();

    void FormShow();
    void btnOkClick();
    void btnRefreshClick();
    void Timer1Timer();
    void OpenCardImage();  // Ctrl+M on btnOk
    // "Rescue records...": Ctrl+R on the list or its context menu rescues the selected
    // device; without a selection, or from the menu's second entry, a file chosen in the
    // file dialog (an image file or a device).
    void RescueSelectedMedia();
    void RescueChosenFile();
    void RescuePath(const QString& path);
    TRescueForm* RescueForm() const { return rescue_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CountEvent();
    void ShowCardForm();
    void FillList(const tarvel::media::MediaList& list);
    // The refill after the debounce: the selection kept, then the only FAT32 card opened.
    void RefreshAndAutoOpen();

    // The path of each listed line, in list order.
    std::vector<std::string> listedPaths_;
    bool timerSeenFirst_ = false;
    int32_t lastSeenCounter_ = 0;
    QTimer* moveSettled_;
    std::unique_ptr<tarvel::media::DeviceMonitor> monitor_;
    QSocketNotifier* notifier_ = nullptr;
    bool listing_ = false;
    std::vector<std::function<void()>> afterListing_;
    bool listAgain_ = false;
    QMenu* contextMenu_;
    TRescueForm* rescue_ = nullptr;
    tarvel::ui::JobRunner jobs_{this};
};
