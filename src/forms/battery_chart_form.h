#pragma once
// The battery chart of a record: the voltage and the estimated charge of every slot
// against the time in the record, from the readings the battery export writes.

#include <QDialog>

#include "records/battery.h"
#include "records/record.h"
#include "stream/records_session.h"

class QChart;
class QChartView;

class TBatteryChartForm : public QDialog {
    Q_OBJECT

  public:
    explicit TBatteryChartForm(QWidget* parent = nullptr);
    ~TBatteryChartForm() override;

    // Reads the record's readings with a job of `session` and draws them when they are
    // there.
    void ShowRecord(tarvel::stream::RecordsSession* session, const tarvel::records::TRecord& record,
                    const QString& title);
    // `session` is going: nothing more is heard from it.
    void Forget(const tarvel::stream::RecordsSession* session);

    int PointCount() const { return points_; }
    bool Reading() const { return reading_; }

  private:
    void Draw(const std::vector<tarvel::records::BatteryReading>& readings);

    QChartView* view_;
    QString title_;
    const tarvel::stream::RecordsSession* session_ = nullptr;
    uint64_t generation_ = 0;
    int points_ = 0;
    bool reading_ = false;
};
