#pragma once
// The tarvel-cli commands. main.cpp defines the command line and fills one of these option
// sets; each command returns the process exit status: 0 done, 1 the operation failed,
// 2 bad usage or bad input.

#include <optional>
#include <string>
#include <vector>

namespace tarvel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct MediaOptions {
    bool json = false;
};
struct InfoOptions {
    std::string card;
    bool json = false;
};
struct ClearOptions {
    std::string card;
    bool full = false;
    bool yes = false;
};
struct RecoverOptions {
    std::string card;
    bool yes = false;
};
struct MarkOptions {
    std::string card;
    std::optional<std::string> percent;
    bool yes = false;
};
struct ListOptions {
    std::string card;
    bool json = false;
};
struct DumpOptions {
    std::string card;
    std::string record;
    bool shortDump = false;
};
struct BatteryOptions {
    std::string card;
    std::string record;
    std::string out;
};
struct TrackOptions {
    std::string card;
    std::string record;
    std::string format = "gpx";
};
struct SlotsOptions {
    std::string card;
    std::optional<std::string> first;
    std::optional<std::string> count;
    std::optional<std::string> record;
};
struct DeleteLastOptions {
    std::string card;
    bool yes = false;
};
struct ConvertOptions {
    std::string card;
    std::string out;
    std::vector<std::string> records;
    std::optional<std::string> range;
};
struct RescueOptions {
    std::string card;
    std::optional<std::string> out;
    std::vector<std::string> records;
    bool json = false;
};
struct FinishOptions {
    std::string movie;
    bool fieldCoded = false;
};
struct VerifyOptions {
    std::vector<std::string> movies;
};
struct SettingsOptions {
    std::string card;
    std::optional<std::string> quality;
    std::optional<std::string> loop;
    std::optional<std::string> overlay;
    std::optional<std::string> audio;
    std::optional<std::string> vox;
    std::vector<std::string> timers;  // "T:off" or "T:MODE:YYYY-MM-DD:HH:MM:HH:MM"
};

int CmdMedia(const MediaOptions& o);
int CmdInfo(const InfoOptions& o);
int CmdClear(const ClearOptions& o);
int CmdRecover(const RecoverOptions& o);
int CmdMark(const MarkOptions& o);
int CmdList(const ListOptions& o);
int CmdDump(const DumpOptions& o);
int CmdBattery(const BatteryOptions& o);
int CmdSlots(const SlotsOptions& o);
int CmdTrack(const TrackOptions& o);
int CmdDeleteLast(const DeleteLastOptions& o);
int CmdConvert(const ConvertOptions& o);
int CmdRescue(const RescueOptions& o);
int CmdFinish(const FinishOptions& o);
int CmdVerify(const VerifyOptions& o);
int CmdSettings(const SettingsOptions& o);

}  // namespace tarvel::cli
