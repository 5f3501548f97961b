#include "forms/battery_chart_form.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPen>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

#include "ui/job_runner.h"

using namespace tarvel;
using namespace tarvel::ui;

TBatteryChartForm::TBatteryChartForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Battery");
    setModal(false);
    view_ = new QChartView(this);
    view_->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(640, 400);
}

TBatteryChartForm::~TBatteryChartForm() = default;

void TBatteryChartForm::ShowRecord(stream::RecordsSession* session, const records::TRecord& record,
                                   const QString& title) {
    title_ = title;
    const uint64_t generation = ++generation_;
    session_ = session;
    reading_ = true;
    Draw({});
    session->StartBatteryReadings(
        record, QueuedPoster(this, [this, generation] { return generation == generation_; }),
        [this](base::Result<std::vector<records::BatteryReading>> result) {
            reading_ = false;
            Draw(result.value.value_or(std::vector<records::BatteryReading>{}));
        });
}

void TBatteryChartForm::Forget(const stream::RecordsSession* session) {
    if (session && session == session_) {
        session_ = nullptr;
        ++generation_;
        reading_ = false;
    }
}

void TBatteryChartForm::Draw(const std::vector<records::BatteryReading>& readings) {
    auto* chart = new QChart;
    chart->setTitle(title_);
    auto* volts = new QLineSeries;
    volts->setName("voltage, V");
    auto* charge = new QLineSeries;
    charge->setName("charge, %");
    double lastSecond = 1;
    double low = 4.2, high = 3.0;
    for (const records::BatteryReading& r : readings) {
        volts->append(r.seconds, r.volts);
        charge->append(r.seconds, records::BatteryCharge(static_cast<float>(r.volts)) * 100.0);
        lastSecond = std::max(lastSecond, r.seconds);
        low = std::min(low, r.volts);
        high = std::max(high, r.volts);
    }
    points_ = static_cast<int>(readings.size());
    chart->addSeries(volts);
    chart->addSeries(charge);

    auto* time = new QValueAxis;
    time->setTitleText("time in the record, s");
    time->setRange(0, lastSecond);
    time->setLabelFormat("%.0f");
    time->applyNiceNumbers();
    auto* voltAxis = new QValueAxis;
    voltAxis->setTitleText("V");
    voltAxis->setRange(std::floor(low * 10 - 1) / 10, std::ceil(high * 10 + 1) / 10);
    voltAxis->setLabelFormat("%.2f");
    auto* chargeAxis = new QValueAxis;
    chargeAxis->setTitleText("%");
    chargeAxis->setRange(0, 100);
    chargeAxis->setLabelFormat("%.0f");
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(voltAxis, Qt::AlignLeft);
    chart->addAxis(chargeAxis, Qt::AlignRight);
    volts->attachAxis(time);
    volts->attachAxis(voltAxis);
    charge->attachAxis(time);
    charge->attachAxis(chargeAxis);

    QChart* old = view_->chart();
    view_->setChart(chart);
    delete old;
}
