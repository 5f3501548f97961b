#include "card/recording_settings.h"

#include <algorithm>
#include <ctime>

#include "card/card.h"

namespace tarvel::card {
namespace {

// Timer slot bytes: mode, then BCD minute, hour, day, month, year - 2000, duration
// minutes, duration hours.
enum TimerByte { kMode, kMinute, kHour, kDay, kMonth, kYear, kDurMinutes, kDurHours };

// -1 when either nibble is above 9.
int FromBcd(uint8_t b) {
    const int high = b >> 4;
    const int low = b & 0x0F;
    return high > 9 || low > 9 ? -1 : high * 10 + low;
}

// Out-of-range values are held at the nearest bound, so that a slot never holds a
// byte the recorder cannot read as BCD.
uint8_t ToBcd(int value, int max) {
    value = std::clamp(value, 0, max);
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TimerRow LoadTimerRow(const uint8_t* slot) {
    const int minute = FromBcd(slot[kMinute]);
    const int hour = FromBcd(slot[kHour]);
    const int day = FromBcd(slot[kDay]);
    const int month = FromBcd(slot[kMonth]);
    const int year = FromBcd(slot[kYear]);
    const int durMinutes = FromBcd(slot[kDurMinutes]);
    const int durHours = FromBcd(slot[kDurHours]);
    if (year < 0 || !IsValidDate(2000 + year, month, day) || !IsValidTimeOfDay(hour, minute) ||
        durHours < 0 || durMinutes < 0 || durMinutes > 59) {
        return TimerRow{};
    }
    TimerRow row;
    const uint8_t mode = slot[kMode];
    row.enabled = mode != 0;
    row.repeat = mode == 2   ? TimerRepeat::EveryDay
                 : mode == 3 ? TimerRepeat::Weekly
                             : TimerRepeat::Once;
    row.year = 2000 + year;
    row.month = month;
    row.day = day;
    row.hour = hour;
    row.minute = minute;
    row.durationHours = durHours;
    row.durationMinutes = durMinutes;
    return row;
}

void SaveTimerRow(const TimerRow& row, uint8_t* slot) {
    slot[kMode] = TimerMode(row);
    slot[kMinute] = ToBcd(row.minute, 59);
    slot[kHour] = ToBcd(row.hour, 23);
    slot[kDay] = ToBcd(row.day, 31);
    slot[kMonth] = ToBcd(row.month, 12);
    slot[kYear] = ToBcd(row.year % 100, 99);
    slot[kDurMinutes] = ToBcd(row.durationMinutes, 59);
    slot[kDurHours] = ToBcd(row.durationHours, kDurationMaxHours);
}

// A date and time as one number that orders as they do.
int64_t SortKey(int year, int month, int day, int hour, int minute, int second) {
    return ((((int64_t{year} * 13 + month) * 32 + day) * 24 + hour) * 60 + minute) * 60 + second;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidTimeOfDay(int hour, int minute) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

int DayOfWeek(int year, int month, int day) {
    // Sakamoto's method.
    static constexpr int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) {
        year -= 1;
    }
    return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

RecordingSettings LoadRecordingSettings(const ServiceSector& sector) {
    RecordingSettings s;
    switch (sector.av_quality_level()) {
        case 0:
            s.quality = kQualityHigh;
            break;
        case 2:
            s.quality = kQualityLow;
            break;
        default:  // 1, the reserved 3 and anything unknown
            s.quality = kQualityMedium;
            break;
    }
    s.loopRecording = (sector.rec_mode_flags() & 1) != 0;
    s.overlay = (sector.osd_flags() & 1) != 0;
    const uint8_t input = sector.audio_input_conf();
    s.audioInput = input == 2 ? AudioInput::Line : AudioInput::Microphone;
    s.agc = input == 1;
    // The track bar holds 0..9; anything above shows at its end.
    s.voxLevel = sector.audio_vox_level() > kVoxMax ? kVoxMax : sector.audio_vox_level();
    for (int r = 0; r < kTimerRows; ++r) {
        s.timers[static_cast<size_t>(r)] = LoadTimerRow(sector.timer(r));
    }
    return s;
}

void SaveRecordingSettings(const RecordingSettings& s, ServiceSector& sector) {
    sector.set_av_quality_level(
        static_cast<uint8_t>(kQualityHigh - std::clamp(s.quality, kQualityLow, kQualityHigh)));
    sector.set_rec_mode_flags((sector.rec_mode_flags() & ~1u) | (s.loopRecording ? 1u : 0u));
    sector.set_osd_flags(static_cast<uint8_t>((sector.osd_flags() & ~1u) | (s.overlay ? 1u : 0u)));
    sector.set_audio_input_conf(s.audioInput == AudioInput::Line ? 2 : s.agc ? 1 : 0);
    sector.set_audio_vox_level(static_cast<uint8_t>(std::clamp(s.voxLevel, 0, kVoxMax)));
    for (int r = 0; r < kTimerRows; ++r) {
        SaveTimerRow(s.timers[static_cast<size_t>(r)], sector.timer(r));
    }
}

bool SaveSettingsToCard(Card& card, const RecordingSettings& settings) {
    // The settings window is offered only for these; an info file without its area files
    // must not be written either.
    if (card.ImageMode() || !card.State().MarkedOut) {
        return false;
    }
    ServiceSector working = card.Buffer();
    SaveRecordingSettings(settings, working);
    card.Buffer() = working;
    return card.WriteServiceSector();
}

uint8_t TimerMode(const TimerRow& row) {
    if (!row.enabled) {
        return 0;
    }
    return row.repeat == TimerRepeat::EveryDay ? 2 : row.repeat == TimerRepeat::Weekly ? 3 : 1;
}

std::string QualityLabel(int quality) {
    switch (quality) {
        case kQualityLow:
            return "Low";
        case kQualityMedium:
            return "Medium";
        default:
            return "High";
    }
}

std::string VoxLabel(int level) {
    return level == 0 ? "Disabled" : "Level " + std::to_string(level);
}

std::string WeeklyCaption(const TimerRow& row) {
    static constexpr const char* kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    if (!IsValidDate(row.year, row.month, row.day)) {
        return kWeeklyCaptionUnknown;
    }
    return std::string("every ") + kDays[DayOfWeek(row.year, row.month, row.day)];
}

void SetEveryDay(TimerRow& row, bool checked) {
    if (checked) {
        row.repeat = TimerRepeat::EveryDay;
    } else if (row.repeat == TimerRepeat::EveryDay) {
        row.repeat = TimerRepeat::Once;
    }
}

void SetWeekly(TimerRow& row, bool checked) {
    if (checked) {
        row.repeat = TimerRepeat::Weekly;
    } else if (row.repeat == TimerRepeat::Weekly) {
        row.repeat = TimerRepeat::Once;
    }
}

bool SetTimerEnabled(TimerRow& row, bool enabled, const LocalDateTime& now) {
    row.enabled = enabled;
    if (!enabled) {
        return false;
    }
    // The row's start has no seconds: 07:30 lies before 07:30:20.
    if (SortKey(row.year, row.month, row.day, row.hour, row.minute, 0) >=
        SortKey(now.year, now.month, now.day, now.hour, now.minute, now.second)) {
        return false;
    }
    row.year = now.year;
    row.month = now.month;
    row.day = now.day;
    row.hour = now.hour;
    row.minute = now.minute;
    return true;
}

LocalDateTime LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace tarvel::card
