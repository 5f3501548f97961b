/*
 * Builds the standard test ring on a simulated recorder. It lays out eight records at fixed
 * offsets from a base 56 slots before the end of the area, writes each one, sets the ring bounds,
 * and then derives the list lines a reader should show. Prefix and Date build the serial and
 * timestamp text that each expected line starts with.
 */
#include "recsim/scenarios.h"

#include <cstdio>

namespace tarvel::recsim {
namespace {

// Serial 0xFFFFFFFF gives a plain "Record " label. Serials below 0x100000 print as zero-padded
// decimal, so 123 gives "[000123] ". Larger serials print as eight hex digits, so 0x00100000 gives
// "[00100000] ".
std::string Prefix(uint32_t serial) {
    char text[32];
    if (serial == 0xFFFFFFFF) {
        std::snprintf(text, sizeof text, "Record ");
    } else if (serial < 0x100000) {
        std::snprintf(text, sizeof text, "[%06u] ", serial);
    } else {
        std::snprintf(text, sizeof text, "[%08X] ", serial);
    }
    return text;
}

std::string Date(const RecordSpec& s) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", s.year, s.month, s.day,
                  s.hour, s.minute, s.second);
    return text;
}

}  // namespace

bool WriteStandardScenario(Recorder& recorder, const ScenarioOptions& options,
                           std::vector<ExpectedRecord>* expected, std::string* error) {
    const uint32_t n = recorder.RingSlots();
    if (n < 128) {
        *error = "the standard ring needs 128 slots or more";
        return false;
    }
    std::shared_ptr<const EncodedMedia> d1;
    std::shared_ptr<const EncodedMedia> cif;
    if (options.withStream) {
        d1 = SharedMedia(720, 576);
        cif = SharedMedia(352, 288);
        if (!d1 || !cif) {
            *error = "cannot encode the pictures and sound";
            return false;
        }
    }
    // The ring base b is 56 slots before the end of the area, and at() wraps offsets modulo n.
    // With n=128, b=72, so at(51)=123 and at(71)=15.
    const uint32_t b = n - 56;
    auto at = [&](uint32_t offset) { return (b + offset) % n; };
    expected->clear();
    int minute = 0;
    uint64_t start = 5'000'000'000ull;
    // Each call advances the minute by 3 and the start cycles by 10^12, so dates and start times
    // increase in ring order.
    auto record = [&](uint32_t first, uint32_t slots, uint32_t serial, uint8_t bssRecstate,
                      std::shared_ptr<const EncodedMedia> media) {
        RecordSpec s;
        s.firstSlot = first;
        s.slots = slots;
        s.imei_sn = serial;
        s.bssRecstate = bssRecstate;
        s.media = std::move(media);
        s.minute = minute;
        minute += 3;
        s.startrec_cycles = start;
        start += 1'000'000'000'000ull;
        s.secondsPerSlot = 2.5;
        s.batteryAdc = 3100;
        return s;
    };
    std::vector<RecordSpec> specs;
    specs.push_back(record(at(1), 30, 123, 1, d1));
    specs.push_back(record(at(32), 1, 0x000FFFFF, 0, nullptr));
    specs.push_back(record(at(34), 1, 0x00100000, 1, nullptr));
    specs.push_back(record(at(35), 16, 0xFFFFFFFF, 0, cif));
    specs.push_back(record(at(51), 20, 123, 1, d1));  // wraps to slot 0
    RecordSpec jump = record(at(71), 20, 123, 1, nullptr);
    jump.labelJumpAt = 10;
    specs.push_back(jump);
    RecordSpec later = record(at(102), 17, 0x00ABCDEF, 1, nullptr);
    if (options.version204) {
        later.ss_version = 204;
    }
    specs.push_back(later);
    specs.push_back(record(at(121), 1, 123, 1, nullptr));
    for (const auto& s : specs) {
        if (!recorder.WriteRecord(s, error)) {
            return false;
        }
    }
    // The ring runs from the base to the first slot of the last record.
    if (!recorder.SetRing(b, at(121))) {
        *error = "cannot write the ring values";
        return false;
    }
    for (const auto& s : specs) {
        // When version204 is set, the expected list stops at the newer-version record, leaving out
        // it and every record after it.
        if (options.version204 && s.ss_version == 204) {
            break;
        }
        const auto first = static_cast<int32_t>(s.firstSlot);
        // The modulo wraps the last slot, so with n=128 the record at 123 spanning 20 slots ends
        // at 14.
        const auto last = static_cast<int32_t>((s.firstSlot + s.slots - 1) % n);
        const std::string prefix = Prefix(s.imei_sn) + Date(s);
        // A label jump splits the record into two lines. With n=128 the jump record starts at 15
        // and splits at 25, giving 15–24 and 25–34.
        if (s.labelJumpAt >= 0) {
            const auto split = static_cast<int32_t>((s.firstSlot + s.labelJumpAt) % n);
            expected->push_back({first, static_cast<int32_t>((split + n - 1) % n), prefix});
            expected->push_back({split, last, prefix});
        } else {
            expected->push_back({first, last, prefix});
        }
    }
    return true;
}

}  // namespace tarvel::recsim
