#pragma once
// The rescue window: finds a card's records by their record service sectors (the rescue scan,
// a job) with a moving bar and the time left, then shows what it found in a records list of
// its own, read-only. The card is opened read-only for the whole rescue, conversions
// included; Escape or closing stops the scan and keeps what it found.

#include <QDialog>

#include <memory>
#include <string>

#include "rescue/rescue_device.h"
#include "rescue/rescue_scan.h"
#include "ui/job_runner.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class TRecListForm;

inline constexpr char kRescueTitle[] = "Rescue records";
inline constexpr char kRescueNoRecordsText[] = "No records were found on this card.";

class TRescueForm : public QDialog {
  public:
    explicit TRescueForm(QWidget* parent = nullptr);
    ~TRescueForm() override;

    // The block device or image file the next showing rescues.
    void SetMedium(const std::string& path) { mediaPath_ = path; }
    const std::string& Medium() const { return mediaPath_; }

    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QLabel* lblTimeLeft;
    QListWidget* ListBox1;  // the rings records were found in, when there are several
    QPushButton* btnOpen;
    QPushButton* btnStop;
    QTimer* Timer1;

    // The records list of the found records (this window's own).
    TRecListForm* RecordsForm() const { return records_; }
    // From the showing until the scan's end has been seen.
    bool Scanning() const { return opening_ || scan_ != nullptr; }
    const tarvel::rescue::RescueResult& Result() const { return result_; }

    void FormShow();
    void Timer1Timer();
    void btnStopClick();
    // Opens the records list on the found records of the ring of line `row` of ListBox1.
    void OpenRing(int row);

    // Escape and the close button: during the scan they stop it (what was found is kept).
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void StartScan();
    void ScanEnded();
    void Layout(bool rings);

    std::string mediaPath_;
    std::shared_ptr<tarvel::rescue::RescueDevice> device_;
    std::unique_ptr<tarvel::rescue::RescueScanJob> scan_;
    tarvel::rescue::RescueResult result_;
    std::vector<size_t> ringOfRow_;
    bool opening_ = false;
    bool stopAsked_ = false;
    TRecListForm* records_;
    tarvel::ui::JobRunner jobs_{this};
};
