#pragma once
// The block list for service staff: one line per slot of the record chosen in the records
// list. Shown without waiting; refilled each time it becomes visible.

#include <QDialog>

#include <optional>

#include "card/card.h"
#include "forms/records_support.h"
#include "records/record.h"

class QPlainTextEdit;

class TBlockListForm : public QDialog {
    Q_OBJECT

  public:
    explicit TBlockListForm(QWidget* parent = nullptr);
    ~TBlockListForm() override;

    // The record to list at the next showing; none leaves the list empty.
    void ShowRecord(tarvel::card::Card* card, const tarvel::records::TRecord* record);

    QPlainTextEdit* mm;
    bool Filling() const { return filling_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormShow();

    tarvel::card::Card* card_ = nullptr;
    std::optional<tarvel::records::TRecord> record_;
    uint64_t generation_ = 0;
    bool filling_ = false;
    tarvel::forms::WorkerRetirement retirement_;
};
