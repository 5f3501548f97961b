#pragma once
// The battery chart of a record: the voltage and the estimated charge of every slot
// against the time in the record, from the readings the battery export writes.

#include <QDialog>

#include "card/card.h"
#include "forms/records_support.h"
#include "records/battery.h"
#include "records/record.h"

class QChart;
class QChartView;

class TBatteryChartForm : public QDialog {
    Q_OBJECT

  public:
    explicit TBatteryChartForm(QWidget* parent = nullptr);
    ~TBatteryChartForm() override;

    // Reads the record's readings in the background and draws them when they are there.
    void ShowRecord(tarvel::card::Card* card, const tarvel::records::TRecord& record,
                    const QString& title);

    int PointCount() const { return points_; }
    bool Reading() const { return reading_; }

  private:
    void Draw(const std::vector<tarvel::records::BatteryReading>& readings);

    QChartView* view_;
    QString title_;
    uint64_t generation_ = 0;
    int points_ = 0;
    bool reading_ = false;
    tarvel::forms::WorkerRetirement retirement_;
};
