#pragma once
// The block list for service staff: one line per slot of the record chosen in the records
// list. Shown without waiting; refilled each time it becomes visible.

#include <QDialog>

#include <optional>

#include "records/record.h"
#include "stream/records_session.h"

class QPlainTextEdit;

class TBlockListForm : public QDialog {
    Q_OBJECT

  public:
    explicit TBlockListForm(QWidget* parent = nullptr);
    ~TBlockListForm() override;

    // The record to list at the next showing, read by a job of `session`; none leaves the
    // list empty.
    void ShowRecord(tarvel::stream::RecordsSession* session,
                    const tarvel::records::TRecord* record);
    // `session` is going: nothing more is read through it or heard from it.
    void Forget(const tarvel::stream::RecordsSession* session);

    QPlainTextEdit* mm;
    bool Filling() const { return filling_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormShow();

    tarvel::stream::RecordsSession* session_ = nullptr;
    std::optional<tarvel::records::TRecord> record_;
    uint64_t generation_ = 0;
    bool filling_ = false;
};
