// tarvel-cli settings: the recording settings window without a window.

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "card/recording_settings.h"
#include "cli/cli_support.h"
#include "cli/commands.h"

namespace tarvel::cli {
namespace {

constexpr char kNotSaved[] = "Settings were not saved: the card could not be written.";

std::string Lower(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    return parts;
}

// A number of exactly `digits` decimal digits, or 1..digits when `exact` is false.
std::optional<int> Digits(const std::string& text, size_t digits, bool exact) {
    if (text.empty() || text.size() > digits || (exact && text.size() != digits) ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(text);
}

bool BadValue(const char* option, const std::string& value, const char* expected) {
    std::fprintf(stderr, "tarvel-cli: %s %s: %s\n", option, value.c_str(), expected);
    return false;
}

bool ParseOnOff(const char* option, const std::string& value, bool* on) {
    const std::string v = Lower(value);
    if (v != "on" && v != "off") {
        return BadValue(option, value, "takes on or off");
    }
    *on = v == "on";
    return true;
}

// "T:off" or "T:once|daily|weekly:YYYY-MM-DD:HH:MM:HH:MM" applied to the row it names.
bool ApplyTimer(const std::string& value, card::RecordingSettings& s, std::vector<bool>& seen) {
    const std::vector<std::string> parts = Split(value, ':');
    const auto row = Digits(parts[0], 1, true);
    if (!row || *row < 1 || *row > card::kTimerRows) {
        return BadValue("--timer", value, "the timer number T runs from 1 to 3");
    }
    if (seen[static_cast<size_t>(*row)]) {
        return BadValue("--timer", value, "timer given twice");
    }
    seen[static_cast<size_t>(*row)] = true;
    card::TimerRow& t = s.timers[static_cast<size_t>(*row - 1)];
    const std::string mode = parts.size() > 1 ? Lower(parts[1]) : "";
    if (mode == "off") {
        if (parts.size() != 2) {
            return BadValue("--timer", value, "T:off takes nothing after it");
        }
        t.enabled = false;
        return true;
    }
    card::TimerRepeat repeat;
    if (mode == "once") {
        repeat = card::TimerRepeat::Once;
    } else if (mode == "daily") {
        repeat = card::TimerRepeat::EveryDay;
    } else if (mode == "weekly") {
        repeat = card::TimerRepeat::Weekly;
    } else {
        return BadValue("--timer", value, "the mode is off, once, daily or weekly");
    }
    if (parts.size() != 7) {
        return BadValue("--timer", value, "expected T:MODE:YYYY-MM-DD:HH:MM:HH:MM");
    }
    const std::vector<std::string> date = Split(parts[2], '-');
    const auto year = date.size() == 3 ? Digits(date[0], 4, true) : std::nullopt;
    const auto month = date.size() == 3 ? Digits(date[1], 2, true) : std::nullopt;
    const auto day = date.size() == 3 ? Digits(date[2], 2, true) : std::nullopt;
    if (!year || !month || !day || *year < 2000 || *year > 2099 ||
        !card::IsValidDate(*year, *month, *day)) {
        return BadValue("--timer", value, "the start date must be a date from 2000 to 2099");
    }
    const auto hour = Digits(parts[3], 2, false);
    const auto minute = Digits(parts[4], 2, false);
    if (!hour || !minute || !card::IsValidTimeOfDay(*hour, *minute)) {
        return BadValue("--timer", value, "the start time runs from 00:00 to 23:59");
    }
    const auto durHours = Digits(parts[5], 2, false);
    const auto durMinutes = Digits(parts[6], 2, false);
    if (!durHours || !durMinutes || *durMinutes > 59) {
        return BadValue("--timer", value, "the duration runs from 00:00 to 99:59");
    }
    // The row as the window leaves it after enabling it and then setting every field.
    t.enabled = true;
    t.repeat = repeat;
    t.year = *year;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.durationHours = *durHours;
    t.durationMinutes = *durMinutes;
    return true;
}

// Applies every option given; false, after naming the bad value, when one is not valid.
bool ApplyOptions(const SettingsOptions& o, card::RecordingSettings& s) {
    if (o.quality) {
        const std::string v = Lower(*o.quality);
        if (v == "high") {
            s.quality = card::kQualityHigh;
        } else if (v == "medium") {
            s.quality = card::kQualityMedium;
        } else if (v == "low") {
            s.quality = card::kQualityLow;
        } else {
            return BadValue("--quality", *o.quality, "takes high, medium or low");
        }
    }
    if (o.loop && !ParseOnOff("--loop", *o.loop, &s.loopRecording)) {
        return false;
    }
    if (o.overlay && !ParseOnOff("--overlay", *o.overlay, &s.overlay)) {
        return false;
    }
    if (o.audio) {
        const std::string v = Lower(*o.audio);
        if (v == "mic" || v == "agc") {
            s.audioInput = card::AudioInput::Microphone;
            s.agc = v == "agc";
        } else if (v == "line") {
            s.audioInput = card::AudioInput::Line;
        } else {
            return BadValue("--audio", *o.audio, "takes mic, agc or line");
        }
    }
    if (o.vox) {
        const auto level = Digits(*o.vox, 1, true);
        if (!level) {
            return BadValue("--vox", *o.vox, "takes a level from 0 (disabled) to 9");
        }
        s.voxLevel = *level;
    }
    std::vector<bool> seen(card::kTimerRows + 1, false);
    for (const std::string& timer : o.timers) {
        if (!ApplyTimer(timer, s, seen)) {
            return false;
        }
    }
    return true;
}

bool HasChanges(const SettingsOptions& o) {
    return o.quality || o.loop || o.overlay || o.audio || o.vox || !o.timers.empty();
}

std::string TimerText(int index, const card::TimerRow& t) {
    static constexpr const char* kModes[] = {"off", "once", "daily", "weekly"};
    std::string mode = kModes[card::TimerMode(t)];
    if (t.enabled && t.weekly()) {
        mode += " (" + card::WeeklyCaption(t) + ")";
    }
    char text[96];
    std::snprintf(text, sizeof text,
                  "Timer %d: %s, %04d-%02d-%02d, start %02d:%02d, duration %02d:%02d", index + 1,
                  mode.c_str(), t.year, t.month, t.day, t.hour, t.minute, t.durationHours,
                  t.durationMinutes);
    return text;
}

void PrintSettings(const card::RecordingSettings& s) {
    std::printf("Recording quality: %s\n", card::QualityLabel(s.quality).c_str());
    std::printf("Loop recording: %s\n", s.loopRecording ? "on" : "off");
    std::printf("Date/time overlay: %s\n", s.overlay ? "on" : "off");
    std::printf("Audio input: %s\n", s.audioInput == card::AudioInput::Line ? "Line input"
                                     : s.agc                                ? "Microphone, AGC on"
                                             : "Microphone, AGC off");
    std::printf("AudioVOX: %s\n", card::VoxLabel(s.voxLevel).c_str());
    for (int r = 0; r < card::kTimerRows; ++r) {
        std::printf("%s\n", TimerText(r, s.timers[static_cast<size_t>(r)]).c_str());
    }
}

}  // namespace

int CmdSettings(const SettingsOptions& o) {
    // Every value is checked before the card is opened: bad input writes nothing.
    card::RecordingSettings check;
    if (!ApplyOptions(o, check)) {
        return kExitUsage;
    }
    int rc = kExitOk;
    auto c = OpenCardArgument(o.card, &rc);
    if (!c) {
        return rc;
    }
    // The settings window is offered only for a marked-out real card.
    if (c->ImageMode()) {
        std::fprintf(stderr,
                     "tarvel-cli: %s: a card image is read only; the recording settings are "
                     "shown and saved on the card itself\n",
                     c->DriveText().c_str());
        return kExitFailed;
    }
    if (!c->State().MarkedOut) {
        std::fprintf(stderr,
                     "tarvel-cli: %s: the card is not marked out; it holds no recording "
                     "settings\n",
                     c->DriveText().c_str());
        return kExitFailed;
    }
    card::RecordingSettings settings = card::LoadRecordingSettings(c->Buffer());
    if (!HasChanges(o)) {
        PrintSettings(settings);
        return kExitOk;
    }
    ApplyOptions(o, settings);
    if (!card::SaveSettingsToCard(*c, settings)) {
        std::fprintf(stderr, "%s\n", kNotSaved);
        if (!c->WriteProblem().empty()) {
            std::fprintf(stderr, "tarvel-cli: %s\n", c->WriteProblem().c_str());
        }
        return kExitFailed;
    }
    PrintSettings(card::LoadRecordingSettings(c->Buffer()));
    return kExitOk;
}

}  // namespace tarvel::cli
