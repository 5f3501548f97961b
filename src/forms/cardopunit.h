#pragma once
// The card window: one opened medium (a real card or a card image directory), its state,
// usage and settings icons, and the commands by state. It owns the opened card. Every read
// and write of the card (opening it, the ring commands, the write after marking) runs as a
// job; meanwhile the window stays live with a busy cursor and its buttons disabled, and it
// shows the card again when the job has ended.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "base/job.h"
#include "card/card.h"
#include "card/card_status.h"
#include "ui/job_runner.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class TRescueForm;

class TCardOpForm : public QDialog {
  public:
    TCardOpForm();
    ~TCardOpForm() override;

    QLabel* Label1;
    QLabel* lblVer;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    // "Rescue records...": only for a card that is not marked out, or whose ring is unusable,
    // and that holds records outside the marking.
    QPushButton* btnRescue;
    QFrame* Panel2;
    QLabel* Image1;
    QLabel* Label2;
    QFrame* stat_q;
    QLabel* img_q;
    QFrame* stat_f;
    QLabel* img_f;
    QFrame* stat_a;
    QLabel* img_a;
    QLabel* label_a;
    QFrame* stat_t;
    QLabel* img_t;

    bool FormActive = false;
    bool ShowFree = false;

    // The medium the next showing opens, exactly as chosen or given: a block device or disk
    // image file, or a card image directory when `imageMode` is set.
    void SetMedium(const std::string& path, bool imageMode);
    // The opened medium; null while the window is not shown.
    tarvel::card::Card* card() { return card_.get(); }
    // A job reads or writes the card; the window shows it again when the job has ended.
    bool Busy() const { return busy_; }

    // Reads the medium again (a job) and shows it; a real card's volume that cannot be
    // opened is reported and the window closes.
    void OpenCardVolume();
    void ShowCardStatus();
    void ShowCardUsage();

    void FormShow();
    void Button1Click();
    void Button1KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void UsageClick();  // Panel2Click, Image1Click, Label2Click

    void ClearCard();
    void ClearCardFully();
    void RecoverRecords();
    void FormatCard();
    void InformationDump();
    void btnRescueClick();
    // The last card job found records outside the marking (the hint and btnRescue show).
    bool RecordsOutsideMarking() const { return outsideMarking_; }
    TRescueForm* RescueForm() const { return rescue_; }

    // Names of the pictures each status image shows ("STAR,STAR,EMPTY,OSD"), for tests.
    QString IconNames(QLabel* image) const;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using CardWork = std::function<tarvel::base::Outcome(tarvel::card::Card&)>;
    // Runs `work` on the card as a job; `ended` gets its outcome on the interface thread,
    // unless the window was closed meanwhile.
    void StartCardJob(std::string name, CardWork work,
                      std::function<void(const tarvel::base::Outcome&)> ended);
    void SetBusy(bool on);
    // Shows the card as the last job left it; when a real card's volume could not be opened
    // (again), says so and closes.
    void ShowOpenedCard();
    void EnableButtons();
    void RunRingCommand(const char* name, const std::string& question,
                        tarvel::base::Outcome (*command)(tarvel::card::Card&));
    void LayoutControls();
    void SetIcons(QLabel* image, std::initializer_list<tarvel::card::StatusIcon> icons);
    void FormClose();
    void ShowOutcome(const tarvel::base::Outcome& outcome);

    std::string mediaPath_;
    bool imageMode_ = false;
    // Shared with the job that reads or writes it: a window closed meanwhile lets go of the
    // card, which the job closes when it ends.
    std::shared_ptr<tarvel::card::Card> card_;
    bool busy_ = false;
    QTimer* moveSettled_;
    bool formatting_ = false;
    bool outsideMarking_ = false;
    TRescueForm* rescue_ = nullptr;
    tarvel::ui::JobRunner jobs_{this};
};
