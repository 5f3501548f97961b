#pragma once
// The plan of a recording area: how many area files of which power-of-two sizes a share of
// the card's volume is divided into.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::card {

inline constexpr int64_t kMaxAreaFileSize = 0x40000000;  // 1 GiB
inline constexpr int64_t kMinLastFileSize = 0x100000;    // 1 MiB
inline constexpr int32_t kMaxAreaFiles = 256;
inline constexpr int32_t kPlanStartFileCount = 8;

struct MarkingPlan {
    int32_t FileCount = 0;
    int64_t FileSize = 0;      // each area file but the last
    int64_t LastFileSize = 0;  // the last area file
    int64_t AreaSize = 0;      // FileSize * (FileCount - 1) + LastFileSize
    int Position = 100;        // the share of the volume, in percent, the plan is made for
    bool Valid = false;
};

// Divides `total` bytes into area files; `fileCount` is the count to start from and
// receives the count found. False when no division fits the rules.
bool PlanAreaFiles(int64_t total, int32_t& fileCount, int64_t& fileSize, int64_t& lastFileSize);

// The plan for a track-bar position (1..100) of a volume of `volumeLength` bytes. Where no
// plan exists the position is raised until one does; it stops at 100. Where none exists at
// or above the position (volumes far beyond the largest area), the highest position below
// it that has a plan is taken instead. Valid is false when no position has a plan.
MarkingPlan PlanForPosition(uint64_t volumeLength, int position);

// "100% = 7.25GB".
std::string PlanLabel(const MarkingPlan& plan);

// The files marking creates, in their order: hc00info.hcf, hc01info.hcf, then
// hcpt0000.hcf .. for `fileCount` area files.
std::vector<std::string> MarkingFileNames(int32_t fileCount);

}  // namespace tarvel::card
