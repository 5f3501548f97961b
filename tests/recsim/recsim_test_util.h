#pragma once
// Cards for the records tests: FAT volumes made by mkfs.fat and marked with mtools, or
// card image directories, with records written by the simulator.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recsim/recorder.h"
#include "recsim/scenarios.h"
#include "support/fixtures.h"

namespace tarvel::test {

// A 64 MiB FAT32 volume (behind an MBR when partitionStart is not 0) holding the card's
// files with two 16 MiB area files: a ring of 256 slots.
inline std::string MakeFatCard(const TempDir& dir, const std::string& name,
                               uint32_t partitionStart = 0) {
    const std::string path = dir / name;
    MakeVolume(path, VolumeSpec{64ull << 20, 32, 1, partitionStart});
    PutCardFiles(path, partitionStart, {16ull << 20, 16ull << 20});
    return path;
}

// A card image directory with sparse area files; `mib` per file.
inline std::string MakeImageCard(const TempDir& dir, const std::string& name,
                                 const std::vector<uint64_t>& mib = {16, 16}) {
    std::vector<uint64_t> bytes;
    for (uint64_t m : mib) {
        bytes.push_back(m << 20);
    }
    std::string error;
    const std::string path = dir / name;
    EXPECT_TRUE(recsim::CreateImageDir(path, bytes, 0x2000, &error)) << error;
    return path;
}

// A card image directory of 1.5 TiB apparent size: 1536 sparse area files of 1 GiB, a ring
// of kHugeRingSlots slots, of which those from kSlotPast2To31 on lie past 2^31 area sectors
// (a 32-bit signed sector number overflows there).
inline constexpr uint32_t kHugeRingSlots = 1536u * 8192u;
inline constexpr uint32_t kSlotPast2To31 = 1u << 23;
inline std::string MakeHugeImageCard(const TempDir& dir, const std::string& name) {
    return MakeImageCard(dir, name, std::vector<uint64_t>(1536, 1024));
}

inline std::unique_ptr<recsim::Recorder> OpenRecorder(const std::string& path) {
    std::string error;
    auto recorder = recsim::Recorder::Open(path, &error);
    EXPECT_TRUE(recorder) << error;
    return recorder;
}

// Writes the simulator's standard scenario into the card at `path`; returns what it wrote.
inline std::vector<recsim::ExpectedRecord> WriteScenario(const std::string& path,
                                                         recsim::ScenarioOptions options) {
    auto recorder = OpenRecorder(path);
    std::vector<recsim::ExpectedRecord> expected;
    std::string error;
    EXPECT_TRUE(recorder && recsim::WriteStandardScenario(*recorder, options, &expected, &error))
        << error;
    return expected;
}

}  // namespace tarvel::test
