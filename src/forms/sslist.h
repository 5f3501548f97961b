#pragma once
// The service sector list: the record service sectors of any run of ring slots, one line
// each, with the ring's bounds above. It changes nothing on the card.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "card/service_sector.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace tarvel::records {
class AreaReader;
}

class TssList : public QDialog {
  public:
    TssList();
    ~TssList() override;

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* Edit2;
    QPushButton* Button1;
    QLabel* Label3;
    QPlainTextEdit* mm;

    void FormShow();
    void Button1Click();
    // Whether the list is still being filled.
    bool Filling() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

  private:
    void FillSome();
    void StopFilling();

    QTimer* fill_;
    std::unique_ptr<tarvel::records::AreaReader> reader_;
    tarvel::card::ServiceSector buffer_;
    uint32_t ringSlots_ = 0;
    int64_t next_ = 0;
    int64_t left_ = 0;
};
