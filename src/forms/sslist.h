#pragma once
// The service sector list: the record service sectors of any run of ring slots, one line
// each, with the ring's bounds above. It changes nothing on the card. The slots are read by a
// job that hands them over in pieces; the list keeps a few bytes per slot and makes each line
// only when it is shown, and lets go of everything when the window closes.

#include <QAbstractListModel>
#include <QDialog>

#include <cstdint>
#include <vector>

#include "records/service_views.h"
#include "ui/job_runner.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace tarvel::card {
class Card;
}

// The slot lines of the list, made on demand from the slots read so far.
class TSlotLinesModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    void Reset(int64_t first, uint32_t ringSlots);
    void Append(std::vector<tarvel::records::SlotSummary> summaries);
    // Lets go of every slot, memory included.
    void Clear();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The line of row `row` (tests).
    QString Line(int row) const;

  private:
    std::vector<tarvel::records::SlotSummary> slots_;
    int64_t first_ = 0;
    uint32_t ringSlots_ = 0;
};

class TssList : public QDialog {
  public:
    TssList();
    ~TssList() override;

    // The card whose ring the next showing lists.
    void SetCard(tarvel::card::Card* card) { card_ = card; }

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* Edit2;
    QPushButton* Button1;
    QLabel* Label3;
    QListView* mm;

    void FormShow();
    void Button1Click();
    // Whether the list is still being filled.
    bool Filling() const { return filling_; }
    const TSlotLinesModel& Lines() const { return *lines_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

  private:
    void StopFilling();

    tarvel::card::Card* card_ = nullptr;
    TSlotLinesModel* lines_;
    uint32_t ringSlots_ = 0;
    bool filling_ = false;
    uint64_t generation_ = 0;
    tarvel::ui::JobRunner jobs_{this};
};
