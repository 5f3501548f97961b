#pragma once
// The recording settings kept in the card's service sector, as the settings window and
// `tarvel-cli settings` show and edit them: quality, loop recording, the date/time overlay,
// the audio input, the VOX level and three start timers. Loading and saving touch only
// these fields; every other byte of the sector (timer slot 3 included) passes through.

#include <array>
#include <cstdint>
#include <string>

#include "card/service_sector.h"

namespace tarvel::card {

class Card;

inline constexpr int kTimerRows = 3;  // the fourth timer slot is the recorder's own

// Quality as the track bar holds it: the left end is the lowest quality.
inline constexpr int kQualityLow = 0;
inline constexpr int kQualityMedium = 1;
inline constexpr int kQualityHigh = 2;
inline constexpr int kVoxMax = 9;
// A duration is two BCD digits of hours and of minutes.
inline constexpr int kDurationMaxHours = 99;

enum class AudioInput { Microphone, Line };

// What an enabled timer row does: the "every day" and weekly boxes exclude each other.
enum class TimerRepeat { Once, EveryDay, Weekly };

// A local date and time of day; also what the clock gives.
struct LocalDateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

struct TimerRow {
    bool enabled = false;
    TimerRepeat repeat = TimerRepeat::Once;
    // Start date and time; the sector holds no seconds.
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int durationHours = 0;  // 0..kDurationMaxHours
    int durationMinutes = 0;

    bool everyDay() const { return repeat == TimerRepeat::EveryDay; }
    bool weekly() const { return repeat == TimerRepeat::Weekly; }
    friend bool operator==(const TimerRow&, const TimerRow&) = default;
};

struct RecordingSettings {
    int quality = kQualityHigh;  // track bar position, kQualityLow..kQualityHigh
    bool loopRecording = true;
    bool overlay = true;
    AudioInput audioInput = AudioInput::Microphone;
    // Kept while Line input is selected (the box is only disabled then); saved only with
    // the microphone.
    bool agc = false;
    int voxLevel = 0;  // 0 disabled, 1..kVoxMax
    std::array<TimerRow, kTimerRows> timers{};

    friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;
};

// Reads the settings from a service sector. `av_quality_level` 3 and above shows as
// Medium; an audio input other than 0..2 as the microphone without AGC; a VOX level above
// 9 as 9 (the end of the track bar); a timer slot whose BCD bytes form no valid date, time
// of day or duration as a fresh sector's row (off, 2000-01-01 00:00, duration 00:00).
RecordingSettings LoadRecordingSettings(const ServiceSector& sector);

// Writes the settings into `sector`: `av_quality_level`, bit 0 of `rec_mode_flags` and of
// `osd_flags`, `audio_input_conf`, `audio_vox_level` and timer slots 0..2 (mode =
// enabled x (every day + 2 x weekly + 1); the rest BCD, year as its last two digits). A
// disabled row still stores its date, time and duration. Nothing else changes.
void SaveRecordingSettings(const RecordingSettings& settings, ServiceSector& sector);

// "Save settings": stores the settings into the card's service sector buffer and writes it
// to both copies on the card. Returns whether the card was written; after a failed write
// the buffer still holds the new settings. A card image or a card that is not marked out
// is refused (false) with nothing changed.
bool SaveSettingsToCard(Card& card, const RecordingSettings& settings);

// The mode byte a row saves as: 0 off, 1 once, 2 every day, 3 weekly.
uint8_t TimerMode(const TimerRow& row);

// "Low", "Medium", "High" for track bar positions 0..2.
std::string QualityLabel(int quality);
// "Disabled" for 0, "Level 1" .. "Level 9".
std::string VoxLabel(int level);
// The weekly box's caption for a row: "every Sunday" .. "every Saturday" by the weekday of
// its start date.
std::string WeeklyCaption(const TimerRow& row);
// The weekly box's caption while no date is known.
inline constexpr char kWeeklyCaptionUnknown[] = "every ____________";

// Whether the AGC box can be used: only with the microphone.
inline bool AgcAvailable(const RecordingSettings& s) {
    return s.audioInput == AudioInput::Microphone;
}

// The "every day" and weekly boxes of a row: checking one unchecks the other.
void SetEveryDay(TimerRow& row, bool checked);
void SetWeekly(TimerRow& row, bool checked);

// A click on the enable box of a row. When it leaves the box checked and the row's start
// lies before `now`, the start moves to `now` (seconds dropped); returns whether it moved,
// so that the caller can refresh the weekly caption. Unchecking changes nothing but the
// enabling.
bool SetTimerEnabled(TimerRow& row, bool enabled, const LocalDateTime& now);

// The local date and time of this machine.
LocalDateTime LocalNow();

// Calendar checks shared by the loader and by input parsing.
bool IsValidDate(int year, int month, int day);
bool IsValidTimeOfDay(int hour, int minute);
// 0 Sunday .. 6 Saturday.
int DayOfWeek(int year, int month, int day);

}  // namespace tarvel::card
