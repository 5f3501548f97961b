#include "records/record_dumps.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "records/battery.h"

namespace tarvel::records {
namespace {

// The names of the low values; a value above 3 has no name of its own and shows as
// reserved.
const char* QualityName(uint8_t value) {
    static const char* const kNames[] = {"hi ", "me ", "lo ", "rsv"};
    return value < 4 ? kNames[value] : "rsv";
}
// Only the low two bits select the audio input.
const char* AudioInputName(uint8_t value) {
    static const char* const kNames[] = {"mic", "agc", "lin", "rsv"};
    return kNames[value & 3];
}

std::string Dec(int64_t v) {
    return std::to_string(v);
}
// A 32-bit field prints signed.
std::string Dec32(uint32_t v) {
    return std::to_string(static_cast<int32_t>(v));
}
std::string Hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}
std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

std::string RingHead(int32_t index, const card::RingValues& ring) {
    return "rsr: [" + Dec32(ring.BeginSlot) + " : " + Dec32(ring.EndSlot) + "]" + "\nrecord #" +
           Dec(index);
}

std::string ClockRows(const card::ServiceSector& ess) {
    const auto start = static_cast<int64_t>(ess.startrec_cycles());
    const auto cycles = static_cast<int64_t>(ess.cycles());
    return "\n startrec_cycles = " + Dec(start) + "\n cycles = " + Dec(cycles) +
           "\n d_cycles = " + Dec(static_cast<int64_t>(ess.cycles() - ess.startrec_cycles())) +
           "\n f_cclk_copy = " + Dec32(ess.f_cclk_copy());
}

}  // namespace

std::string FullDumpText(const TRecord& record, int32_t index, const card::RingValues& ring) {
    const card::ServiceSector& s = record.ess;
    std::string t = RingHead(index, ring);
    t += "\nbss:";
    t += "\n bss_index = " + Dec(record.bss_index);
    t += "\n recstate = " + card::RecStateText(record.bss.recstate());
    t += "\ness:";
    t += "\n ess_index = " + Dec(record.ess_index);
    t += "\n recstate = " + card::RecStateText(s.recstate());
    t += ClockRows(s);
    t += "\n firmware version = " + Hex4(s.firmware_version());
    t += "\n poweron_uid0 = 0x" + Hex8(s.poweron_uid0());
    t += "\n dev_uid (HEX) = 0x" + Hex8(s.dev_uid());
    t += "\n imei_sn = " + Dec32(s.imei_sn());
    t += "\n imei_sn (HEX) = 0x" + Hex8(s.imei_sn());
    t += "\n audio_input_conf = " + Dec(s.audio_input_conf());
    t += "\n audio_vox_level = " + Dec(s.audio_vox_level());
    t += "\n rec_mode_flags = " + Dec32(s.rec_mode_flags());
    t += "\n N_sectors_in_rsr = " + Dec32(s.N_sectors_in_rsr());
    t += "\n N_sectors_in_standard_rsf = " + Dec32(s.N_sectors_in_standard_rsf());
    t += "\n N_sectors_in_the_last_rsf = " + Dec32(s.N_sectors_in_the_last_rsf());
    t += "\n N_rsf = " + Dec32(s.N_rsf());
    t += "\n";
    t += "\n vbitrate/av_quality_level = " + Dec32(s.vbitrate()) + "/" +
         QualityName(s.av_quality_level());
    t += "\n resolution = " + Dec(s.resolution_x()) + "x" + Dec(s.resolution_y());
    t += "\n progscale/fldcoding = " + Dec(s.progscale()) + "/" + Dec(s.fldcoding());
    t += "\n audio params = " + Dec32(s.audio_param1()) + "/" + Dec(s.audio_param2()) + "/" +
         Dec(s.audio_param3());
    t += "\n audio input/vox level = " + std::string(AudioInputName(s.audio_input_conf())) + "/" +
         Dec(s.audio_vox_level());
    return t;
}

std::string ShortDumpText(const TRecord& record, int32_t index, const card::RingValues& ring) {
    const card::ServiceSector& s = record.ess;
    const card::ServiceSector& b = record.bss;
    std::string t = RingHead(index, ring);
    t += ClockRows(s);
    t += "\n ye = " + Dec(b.ye());
    t += "\n mo = " + Dec(b.mo());
    t += "\n md = " + Dec(b.md());
    t += "\n ho = " + Dec(b.ho());
    t += "\n mi = " + Dec(b.mi());
    t += "\n se = " + Dec(b.se());
    t += "\n audio_input_conf = " + Dec(s.audio_input_conf());
    t += "\n poweron_uid0 = 0x" + Hex8(s.poweron_uid0());
    t += "\n imei_sn = " + Dec32(s.imei_sn());
    return t;
}

std::string BatteryLine(const card::ServiceSector& ss) {
    const BatteryReading r = BatteryReadingOf(ss);
    char line[128];
    std::snprintf(line, sizeof line, "[%.2f] > %.5f\n", r.seconds, r.volts);
    std::string text = line;
    for (char& c : text) {
        if (c == '.') {
            c = ',';
        }
    }
    return text;
}

std::optional<std::string> BatteryExportText(AreaReader& reader, const TRecord& record,
                                             uint32_t ringSlots, const std::atomic<bool>* stop) {
    std::string text;
    // A record is never longer than the ring, whatever its last service sector claims.
    const int64_t n = std::min<int64_t>(RecordSlotCount(record), ringSlots);
    int64_t slot = record.bss_index;
    card::ServiceSector buffer;
    for (int64_t i = 0; i < n; ++i) {
        if (stop && stop->load()) {
            return std::nullopt;
        }
        bool isServiceSector = false;
        reader.ReadSlotServiceSector(slot, buffer, &isServiceSector);
        if (isServiceSector) {
            text += BatteryLine(buffer);
        }
        if (++slot >= ringSlots) {
            slot -= ringSlots;
        }
    }
    return text;
}

std::string BatteryExportName(const TRecord& record) {
    return card::RecordDateText(record.bss) + "_accum.dat";
}

base::Outcome WriteBatteryExport(AreaReader& reader, const TRecord& record, uint32_t ringSlots,
                                 const std::string& directory, const std::atomic<bool>* stop) {
    const std::string path =
        (std::filesystem::path(directory) / BatteryExportName(record)).string();
    // The readings first: the file is only made once they are all there.
    const std::optional<std::string> text = BatteryExportText(reader, record, ringSlots, stop);
    if (!text) {
        return base::Outcome::Stop();
    }
    const base::Outcome failed = base::Outcome::Failure(
        kBatteryExportFailed, 0,
        directory + ": " + kBatteryExportFailed + " " + BatteryExportName(record));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return failed;
    }
    const bool ok = std::fwrite(text->data(), 1, text->size(), f) == text->size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(path.c_str());  // a half-written export is no export
        return failed;
    }
    return base::Outcome::Success(path);
}

}  // namespace tarvel::records
