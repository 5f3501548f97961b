#pragma once
// The card window: one opened medium (a real card or a card image directory), its state,
// usage and settings icons, and the commands by state. It owns the opened card.

#include <QDialog>
#include <memory>

#include "card/card.h"
#include "card/card_status.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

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

    // The opened medium; null while the window is not shown.
    tarvel::card::Card* card() { return card_.get(); }

    // Re-reads the medium and shows it; false (and the window closes) when a real card's
    // volume cannot be opened.
    bool OpenCardVolume();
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

    // Names of the pictures each status image shows ("STAR,STAR,EMPTY,OSD"), for tests.
    QString IconNames(QLabel* image) const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void LayoutControls();
    void SetIcons(QLabel* image, std::initializer_list<tarvel::card::StatusIcon> icons);
    void FormClose();
    void ShowOutcome(const tarvel::card::Message& message);

    std::unique_ptr<tarvel::card::Card> card_;
    QTimer* moveSettled_;
    bool formatting_ = false;
};
