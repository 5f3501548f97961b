#pragma once
// The recorder's battery as the records side shows it: the charge estimated from the
// voltage, the preview's status line, and a record's readings over time for the chart.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "card/service_sector.h"
#include "records/area_reader.h"
#include "records/record.h"

namespace tarvel::records {

// Volts of a `battery_adc` reading: value × 5.5 / 4096.
double BatteryVolts(uint32_t batteryAdc);

// The estimated charge, 0..1, from the recorder's discharge table: 1 from 4.07 V up,
// 0 from 3.09 V down, linear between the table's points.
float BatteryCharge(float volts);

// "battery: 3.90v (~83%)"
std::string BatteryStatusText(uint32_t batteryAdc);

// One slot's reading: seconds since the record's start and volts.
struct BatteryReading {
    double seconds = 0;
    double volts = 0;
};
BatteryReading BatteryReadingOf(const card::ServiceSector& ss);

// The readings of every slot of the record whose sector carries the signature, in ring
// order from its first slot (the battery export's lines). A raised `stop` ends the reading
// early with what was read.
std::vector<BatteryReading> BatteryReadings(AreaReader& reader, const TRecord& record,
                                            uint32_t ringSlots,
                                            const std::atomic<bool>* stop = nullptr);

}  // namespace tarvel::records
