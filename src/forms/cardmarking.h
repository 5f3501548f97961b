#pragma once
// Marking out a freshly formatted card: the form where the area's share is chosen, and the
// progress window that runs the marking worker and polls it every 100 ms.

#include <QDialog>
#include <memory>

#include "card/marking.h"
#include "card/marking_plan.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

class TCardMarkingForm : public QDialog {
  public:
    TCardMarkingForm();

    // The card the next showing marks out.
    void SetCard(tarvel::card::Card* card) { card_ = card; }

    QLabel* InfoLabel1;
    QSlider* TrackBar1;
    QLabel* Label1;
    QPushButton* btnCardMark;
    QPushButton* btnCancel;

    // The plan for the track bar's position (the position is raised to one that has a plan).
    const tarvel::card::MarkingPlan& Plan() const { return plan_; }

    void FormShow();
    void TrackBar1Change();
    void btnCardMarkClick();
    void btnCancelClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    tarvel::card::Card* card_ = nullptr;
    tarvel::card::MarkingPlan plan_;
    bool shownBefore_ = false;
};

class TCardMarkingProgress : public QDialog {
  public:
    TCardMarkingProgress();
    ~TCardMarkingProgress() override;

    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;

    // The card and the plan the next showing marks out.
    void SetCard(tarvel::card::Card* card) { card_ = card; }
    tarvel::card::MarkingPlan Plan;

    void FormShow();
    void Timer1Timer();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Finish();
    tarvel::card::Card* card_ = nullptr;
    std::unique_ptr<tarvel::card::CardMarkingTh> worker_;
};
