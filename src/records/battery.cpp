#include "records/battery.h"

#include <cmath>
#include <cstdio>

namespace tarvel::records {

double BatteryVolts(uint32_t batteryAdc) {
    return batteryAdc * 5.5 / 4096;
}

float BatteryCharge(float volts) {
    static constexpr float kVolts[8] = {4.07f, 3.78f, 3.68f, 3.61f, 3.59f, 3.51f, 3.26f, 3.09f};
    static constexpr float kDischarged[8] = {0.0f,        0.28048781f, 0.44715446f, 0.70325202f,
                                             0.78861791f, 0.95121950f, 0.98780489f, 1.0f};
    if (!(volts < kVolts[0])) {
        return std::isnan(volts) ? 0.0f : 1.0f;
    }
    if (volts <= kVolts[7]) {
        return 0.0f;
    }
    for (int i = 1; i <= 7; ++i) {
        if (kVolts[i] <= volts && volts < kVolts[i - 1]) {
            return 1.0f -
                   (kDischarged[i - 1] + (kDischarged[i] - kDischarged[i - 1]) *
                                             (volts - kVolts[i - 1]) / (kVolts[i] - kVolts[i - 1]));
        }
    }
    return 0.0f;
}

std::string BatteryStatusText(uint32_t batteryAdc) {
    const auto volts = static_cast<float>(BatteryVolts(batteryAdc));
    const int percent = static_cast<int>(BatteryCharge(volts) * 100);
    char text[64];
    std::snprintf(text, sizeof text, "battery: %.2fv (~%d%%)", static_cast<double>(volts), percent);
    return text;
}

BatteryReading BatteryReadingOf(const card::ServiceSector& ss) {
    const uint32_t f = ss.f_cclk_copy() != 0 ? ss.f_cclk_copy() : card::kDefaultCclk;
    BatteryReading r;
    r.seconds = static_cast<double>(static_cast<int64_t>(ss.cycles() - ss.startrec_cycles())) / f;
    r.volts = BatteryVolts(ss.battery_adc());
    return r;
}

std::vector<BatteryReading> BatteryReadings(AreaReader& reader, const TRecord& record,
                                            uint32_t ringSlots, const std::atomic<bool>* stop) {
    std::vector<BatteryReading> readings;
    if (ringSlots == 0) {
        return readings;
    }
    const int32_t n = RecordSlotCount(record);
    int64_t slot = record.bss_index;
    card::ServiceSector buffer;
    for (int32_t i = 0; i < n && !(stop && stop->load()); ++i) {
        bool isServiceSector = false;
        reader.ReadSlotServiceSector(slot, buffer, &isServiceSector);
        if (isServiceSector) {
            readings.push_back(BatteryReadingOf(buffer));
        }
        if (++slot >= ringSlots) {
            slot -= ringSlots;
        }
    }
    return readings;
}

}  // namespace tarvel::records
