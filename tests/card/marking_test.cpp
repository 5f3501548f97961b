#include "card/marking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "card/card.h"
#include "card/service_sector.h"
#include "media/bytes.h"
#include "media/raw_volume.h"
#include "media/sector_io.h"
#include "support/damage.h"
#include "support/fixtures.h"

namespace tarvel::card {
namespace {

using test::MakeVolume;
using test::Run;
using test::TempDir;
using test::VolumeSpec;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

// ---------------------------------------------------------------------------------------
// The plan

struct PlanCase {
    uint64_t volumeLength;
    int position;
    int expectedPosition;
    int32_t fileCount;
    int64_t fileSize;
    int64_t lastFileSize;
    const char* label;  // nullptr: not checked
};

TEST(MarkPlan, PlansForPositions) {
    const PlanCase cases[] = {
        {7'944'011'776, 100, 100, 8, kGiB, 256 * kMiB, "100% = 7.25GB"},
        {7'944'011'776, 50, 50, 8, 512 * kMiB, 128 * kMiB, "50% = 3.625GB"},
        {15'923'150'848, 100, 100, 14, kGiB, kGiB, "100% = 14GB"},
        {31'914'983'424, 100, 100, 29, kGiB, kGiB, nullptr},
        // No plan at 1 % .. 4 %: the position is raised.
        {67'108'864, 1, 5, 3, kMiB, kMiB, "5% = 3MB"},
        {1'000'000'000, 1, 1, 9, kMiB, kMiB, nullptr},
        // The largest plan.
        {256 * kGiB + 512 * kMiB, 100, 100, 256, kGiB, kGiB, "100% = 256GB"},
        // Beyond it nothing exists up to 100 %; the highest position below that has one.
        {1024 * kGiB, 100, 25, 256, kGiB, kGiB, "25% = 256GB"},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.volumeLength) + " at " + std::to_string(c.position));
        MarkingPlan plan = PlanForPosition(c.volumeLength, c.position);
        ASSERT_TRUE(plan.Valid);
        EXPECT_EQ(plan.Position, c.expectedPosition);
        EXPECT_EQ(plan.FileCount, c.fileCount);
        EXPECT_EQ(plan.FileSize, c.fileSize);
        EXPECT_EQ(plan.LastFileSize, c.lastFileSize);
        EXPECT_EQ(plan.AreaSize, c.fileSize * (c.fileCount - 1) + c.lastFileSize);
        if (c.label) {
            EXPECT_EQ(PlanLabel(plan), c.label);
        }
    }
}

TEST(MarkPlan, TooLittleSpaceHasNoPlan) {
    int32_t count = 8;
    int64_t fileSize = -1;
    int64_t lastFileSize = -1;
    EXPECT_FALSE(PlanAreaFiles(2 * kMiB - 1, count, fileSize, lastFileSize));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(fileSize, 0);
    EXPECT_EQ(lastFileSize, kMiB);
    count = 1;
    EXPECT_FALSE(PlanAreaFiles(100 * kMiB, count, fileSize, lastFileSize));
    EXPECT_FALSE(PlanForPosition(kMiB, 100).Valid);
    count = 8;
    EXPECT_TRUE(PlanAreaFiles(2 * kMiB, count, fileSize, lastFileSize));
    EXPECT_EQ(count, 2);
}

TEST(MarkPlan, FileNamesHaveFourDigits) {
    std::vector<std::string> names = MarkingFileNames(12);
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[0], "hc00info.hcf");
    EXPECT_EQ(names[1], "hc01info.hcf");
    EXPECT_EQ(names[2], "hcpt0000.hcf");
    EXPECT_EQ(names[12], "hcpt0010.hcf");
}

// ---------------------------------------------------------------------------------------
// Helpers for marking real volumes

// A file-backed device that counts writes and flushes and can fail every write after the
// first `failAfter`.
class CountingIo final : public media::SectorIo {
  public:
    CountingIo(std::unique_ptr<media::SectorIo> inner, int64_t failAfter)
        : inner_(std::move(inner)), failAfter_(failAfter) {}
    int ReadAt(uint64_t offset, void* buffer, size_t size) override {
        return inner_->ReadAt(offset, buffer, size);
    }
    int WriteAt(uint64_t offset, const void* buffer, size_t size) override {
        if (failAfter_ >= 0 && *writes >= failAfter_) {
            return EIO;
        }
        ++*writes;
        return inner_->WriteAt(offset, buffer, size);
    }
    int Flush() override {
        ++*flushes;
        return inner_->Flush();
    }
    uint64_t Size() const override { return inner_->Size(); }

    std::shared_ptr<int64_t> writes = std::make_shared<int64_t>(0);
    std::shared_ptr<int64_t> flushes = std::make_shared<int64_t>(0);

  private:
    std::unique_ptr<media::SectorIo> inner_;
    int64_t failAfter_;
};

std::unique_ptr<media::RawVolume> OpenVolume(const std::string& path) {
    media::RawVolume::OpenError error;
    auto volume = media::RawVolume::Open(path, true, &error);
    EXPECT_TRUE(volume) << path;
    return volume;
}

struct Counted {
    std::unique_ptr<media::RawVolume> volume;
    std::shared_ptr<int64_t> writes;
    std::shared_ptr<int64_t> flushes;
};

Counted OpenCounted(const std::string& path, int64_t failAfter = -1) {
    int err = 0;
    auto io = std::make_unique<CountingIo>(media::FileSectorIo::Open(path, true, &err), failAfter);
    Counted c{nullptr, io->writes, io->flushes};
    media::RawVolume::OpenError error;
    c.volume = media::RawVolume::OpenOn(std::move(io), path, &error);
    EXPECT_TRUE(c.volume);
    return c;
}

// Runs the worker to its end as the progress window does; the worker's failure reason, or
// "" when it is done.
std::optional<std::string> RunWorker(media::RawVolume& volume, const MarkingPlan& plan) {
    CardMarkingTh worker(volume, plan);
    while (!worker.MarkFailed() && !worker.MarkDone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (worker.MarkFailed()) {
        EXPECT_EQ(worker.Job().Result().message, kMarkingErrorText);
        return worker.FailureReason();
    }
    EXPECT_EQ(worker.Job().Result().message, kMarkingDoneText);
    return std::nullopt;
}

// The volume alone, for fsck.fat, which knows nothing of partition tables.
std::string VolumeImage(const TempDir& dir, const std::string& image, uint32_t partitionStart) {
    if (partitionStart == 0) {
        return image;
    }
    std::string part = dir / "volume.img";
    Run({"dd", "if=" + image, "of=" + part, "bs=1M", "iflag=skip_bytes",
         "skip=" + std::to_string(uint64_t{partitionStart} * 512), "conv=sparse", "status=none"});
    return part;
}

// fsck.fat -n without a single remark: its banner and the summary line only.
void ExpectFsckClean(const std::string& volumeImage) {
    test::RunResult r = Run({"fsck.fat", "-n", volumeImage});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out << r.err;
}

// The cluster runs mshowfat prints for a file: "<5-8196>" or "<3>" each.
std::vector<std::pair<uint32_t, uint32_t>> ShowFat(const std::string& image,
                                                   uint32_t partitionStart,
                                                   const std::string& name) {
    test::RunResult r =
        Run({"mshowfat", "-i", test::MtoolsImage(image, partitionStart), "::/" + name});
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (size_t at = r.out.find('<'); at != std::string::npos; at = r.out.find('<', at + 1)) {
        unsigned a = 0;
        unsigned b = 0;
        if (std::sscanf(r.out.c_str() + at, "<%u-%u>", &a, &b) == 2) {
            runs.emplace_back(a, b);
        } else if (std::sscanf(r.out.c_str() + at, "<%u>", &a) == 1) {
            runs.emplace_back(a, a);
        }
    }
    return runs;
}

uint32_t RawFatEntry(const std::string& image, uint32_t partitionStart,
                     const media::VolumeGeometry& g, uint32_t cluster) {
    const uint64_t width = g.IsFat32 ? 4 : 2;
    auto bytes = test::ReadBytes(
        image,
        (uint64_t{partitionStart} + static_cast<uint64_t>(g.Fat1Sector)) * 512 + cluster * width,
        width);
    return g.IsFat32 ? GetLe32(bytes.data()) : GetLe16(bytes.data());
}

// Everything a marked card must show: fsck.fat content, one contiguous run per area file
// of the plan's size in order, chain ends, the card state and both service sector copies.
void ExpectMarked(const TempDir& dir, const std::string& image, uint32_t partitionStart,
                  const MarkingPlan& plan) {
    ExpectFsckClean(VolumeImage(dir, image, partitionStart));

    Card card(image, false);
    ASSERT_TRUE(card.OpenCardVolume());
    const media::VolumeGeometry& g = card.Geometry();
    const uint32_t clusterBytes = g.ClusterBytes();
    uint32_t expectedStart = 0;
    for (int32_t i = 0; i < plan.FileCount; ++i) {
        SCOPED_TRACE(AreaFileName(i));
        const int64_t size = i + 1 < plan.FileCount ? plan.FileSize : plan.LastFileSize;
        std::string upper = AreaFileName(i);
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        auto runs = ShowFat(image, partitionStart, upper);
        ASSERT_EQ(runs.size(), 1u);
        if (i > 0) {
            EXPECT_EQ(runs[0].first, expectedStart);
        }
        EXPECT_EQ(int64_t{runs[0].second - runs[0].first + 1} * clusterBytes, size);
        expectedStart = runs[0].second + 1;
        const uint32_t mark = g.IsFat32 ? 0x0FFFFFFF : 0xFFFF;
        EXPECT_EQ(RawFatEntry(image, partitionStart, g, runs[0].second), mark);
        if (runs[0].second > runs[0].first) {
            EXPECT_EQ(RawFatEntry(image, partitionStart, g, runs[0].first), runs[0].first + 1);
        }
    }

    if (!g.IsFat32) {
        return;  // the card state and the service sector are FAT32 matters
    }
    const CardState& state = card.State();
    EXPECT_TRUE(state.MarkedOut);
    EXPECT_EQ(state.AreaFileCount(), static_cast<uint32_t>(plan.FileCount));
    EXPECT_EQ(int64_t{state.AreaSectors} * 512, plan.AreaSize);
    ServiceSector expected;
    InitServiceSector(expected, static_cast<uint32_t>(plan.AreaSize / 512),
                      static_cast<uint32_t>(plan.FileSize / 512),
                      static_cast<uint32_t>(plan.LastFileSize / 512),
                      static_cast<uint32_t>(plan.FileCount));
    for (uint32_t sector : {state.Info0Sector, state.Info1Sector}) {
        auto bytes = test::ReadBytes(image, (uint64_t{partitionStart} + sector) * 512, 512);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.bytes.begin()))
            << "service sector copy at " << sector;
    }
}

class MarkFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        marking_testing::SetMountControl(nullptr);
        marking_testing::ResetSwitches();
    }
    TempDir dir_;
};

// ---------------------------------------------------------------------------------------
// Marking volumes from mkfs.fat

struct VolumeCase {
    VolumeSpec params;
    int percent;
};

class MarkVolume : public MarkFixture, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(MarkVolume, LeavesOneContiguousAreaThatFsckAccepts) {
    const VolumeCase& c = GetParam();
    std::string image = dir_ / "card.img";
    MakeVolume(image, c.params);
    Card card(image, false);
    ASSERT_TRUE(card.OpenCardVolume());
    ASSERT_TRUE(MarkOutAvailable(card));
    MarkingPlan plan = PlanForPosition(card.VolumeLength(), c.percent);
    ASSERT_TRUE(plan.Valid);
    std::vector<int32_t> seen;
    const tarvel::base::Outcome outcome =
        MarkCard(card, plan, [&](int32_t p) { seen.push_back(p); });
    // Done also says that the fresh service sector was written.
    ASSERT_TRUE(outcome.Ok()) << outcome.detail;
    EXPECT_EQ(outcome.message, kMarkingDoneText);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(card.State().MarkedOut);  // the card was re-read
    ExpectMarked(dir_, image, c.params.partitionStart, plan);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, MarkVolume,
    ::testing::Values(VolumeCase{{300 * kMiB, 32, 0, 0}, 100},     // mkfs.fat's cluster size
                      VolumeCase{{100 * kMiB, 32, 1, 0}, 100},     // 512-byte clusters
                      VolumeCase{{150 * kMiB, 32, 2, 2048}, 100},  // partitioned, 1 KiB
                      VolumeCase{{300 * kMiB, 32, 8, 8192}, 70},   // partitioned, 4 KiB
                      VolumeCase{{600 * kMiB, 32, 16, 0}, 40}));   // 8 KiB, part of it

TEST_F(MarkFixture, WritesSixteenBitChainsOnFat16) {
    // The windows offer marking on FAT32 only, but the chain writer knows FAT16 too.
    std::string image = dir_ / "card.img";
    MakeVolume(image, {100 * kMiB, 16, 4, 0});
    auto volume = OpenVolume(image);
    MarkingPlan plan = PlanForPosition(volume->VolumeLength(), 100);
    ASSERT_FALSE(RunWorker(*volume, plan).has_value());
    volume.reset();
    ExpectMarked(dir_, image, 0, plan);
}

TEST_F(MarkFixture, FollowsTheRootDirectoryAcrossClusters) {
    // 512-byte clusters and eleven entries taken by empty files with long names: the info
    // files and the first area files fill the root's first cluster, the rest go into the
    // cluster the root directory grows into, far from the first.
    std::string image = dir_ / "card.img";
    MakeVolume(image, {100 * kMiB, 32, 1, 0});
    for (int i = 0; i < 4; ++i) {
        test::PutFile(image, 0, "padding_file_number_" + std::to_string(i) + ".txt", 0);
    }
    Card card(image, false);
    ASSERT_TRUE(card.OpenCardVolume());
    ASSERT_TRUE(MarkOutAvailable(card));
    MarkingPlan plan = PlanForPosition(card.VolumeLength(), 100);
    ASSERT_GT(plan.FileCount, 4);
    const tarvel::base::Outcome outcome = MarkCard(card, plan);
    ASSERT_TRUE(outcome.Ok()) << outcome.detail;
    ExpectMarked(dir_, image, 0, plan);
    auto rootSectors = card.Fat()->RootDirectorySectors();
    ASSERT_GE(rootSectors.size(), 2u);
    EXPECT_NE(rootSectors[1], rootSectors[0] + 1);
}

// ---------------------------------------------------------------------------------------
// Refusals: the marking error, and the volume as it was

struct Refusal {
    const char* what;
    VolumeSpec params;
    std::function<void(const std::string& image)> prepare;
    int percent;
    const char* reason;  // part of the worker's reason
};

TEST_F(MarkFixture, RefusesWithoutWritingAnything) {
    const Refusal cases[] = {
        {"FAT12", {4 * kMiB, 12, 0, 0}, nullptr, 100, "FAT12"},
        // The first root directory sector filled by others: hcpt0000.hcf lands in the next.
        {"no hcpt0000.hcf in the first root sector",
         {64 * kMiB, 32, 1, 0},
         [](const std::string& image) {
             for (int i = 0; i < 5; ++i) {
                 test::PutFile(image, 0, "padding_file_number_" + std::to_string(i) + ".txt", 0);
             }
         },
         100,
         "hcpt0000"},
        // A power-of-two volume at 100 %: the plan is the whole volume.
        {"plan beyond the data region", {64 * kMiB, 32, 0, 0}, nullptr, 100, "does not fit"},
        // A file's cluster right where the area would run.
        {"cluster in use",
         {64 * kMiB, 32, 1, 0},
         [](const std::string& image) {
             // With 512-byte clusters each placeholder takes two: the info files and
             // hcpt0000.hcf, hcpt0001.hcf fill the hole A leaves, and B sits in the run.
             test::PutFile(image, 0, "A.BIN", 8 * 512);
             test::PutFile(image, 0, "B.BIN", 512);
             test::Run({"mdel", "-i", image, "::/A.BIN"});
         },
         50,
         "in use"},
        // The freshness test reads the FAT's first entries only; the root cluster field may
        // still point at a cluster that the FAT shows free.
        {"root directory at a free cluster 3",
         {64 * kMiB, 32, 1, 0},
         [](const std::string& image) { test::VolumeDamage(image).SetBootField(44, 3, 4); },
         50,
         "root directory"},
        {"root directory inside the run, free in the FAT",
         {64 * kMiB, 32, 1, 0},
         [](const std::string& image) {
             test::VolumeDamage d(image);
             d.SetBootField(44, 4000, 4);
         },
         50,
         "root directory"},
        {"root directory chain that loops",
         {64 * kMiB, 32, 1, 0},
         [](const std::string& image) {
             test::VolumeDamage d(image);
             d.SetFatEntry(2, 2);
         },
         50,
         "loops"},
        {"root directory chain that loops on a volume that claims 2 TiB",
         {64 * kMiB, 32, 1, 0},
         [](const std::string& image) {
             test::VolumeDamage d(image);
             d.SetFatEntry(2, 2);
             d.SetBootField(32, 0xFFFFFFFF, 4);
         },
         50,
         "loops"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = dir_ / "card.img";
        MakeVolume(image, c.params);
        if (c.prepare) {
            c.prepare(image);
        }
        const std::string before = test::FileDigest(image);
        auto volume = OpenVolume(image);
        ASSERT_TRUE(volume);
        MarkingPlan plan = PlanForPosition(volume->VolumeLength(), c.percent);
        auto reason = RunWorker(*volume, plan);
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        EXPECT_EQ(volume->SectorsWritten(), 0u);
        EXPECT_EQ(test::FileDigest(image), before);
    }
}

TEST_F(MarkFixture, AFailedWriteLeavesTheFreeCountUnknownNotWrong) {
    std::string image = dir_ / "card.img";
    MakeVolume(image, {300 * kMiB, 32, 1, 0});
    MarkingPlan plan;
    int64_t total = 0;
    {
        std::string probe = dir_ / "probe.img";
        MakeVolume(probe, {300 * kMiB, 32, 1, 0});
        Counted c = OpenCounted(probe);
        plan = PlanForPosition(c.volume->VolumeLength(), 100);
        ASSERT_FALSE(RunWorker(*c.volume, plan).has_value());
        total = *c.writes;
    }
    Counted c = OpenCounted(image, total / 2);
    {
        CardMarkingTh worker(*c.volume, plan);
        worker.Job().WaitForEnd();
        EXPECT_TRUE(worker.MarkFailed());
        EXPECT_FALSE(worker.MarkDone());
    }
    auto fsInfo = test::ReadBytes(image, 512, 512);
    EXPECT_EQ(GetLe32(fsInfo.data() + 488), 0xFFFFFFFFu);
}

TEST_F(MarkFixture, AWriteFailingAtAnyStepIsReportedAndLeavesNoWrongFreeCount) {
    const VolumeSpec volume{64 * kMiB, 32, 1, 0};
    std::string image = dir_ / "card.img";
    MakeVolume(image, volume);
    MarkingPlan plan;
    int64_t total = 0;
    {
        Counted c = OpenCounted(image);
        plan = PlanForPosition(c.volume->VolumeLength(), 50);
        ASSERT_FALSE(RunWorker(*c.volume, plan).has_value());
        total = *c.writes;
    }
    MakeVolume(image, volume);
    const auto original = test::ReadBytes(image, 512, 512);
    const int64_t stride = std::max<int64_t>(1, total / 24);
    for (int64_t failAt = 0; failAt < total; failAt += failAt < 4 ? 1 : stride) {
        SCOPED_TRACE(failAt);
        MakeVolume(image, volume);
        Counted c = OpenCounted(image, failAt);
        auto reason = RunWorker(*c.volume, plan);
        ASSERT_TRUE(reason.has_value());
        auto fsInfo = test::ReadBytes(image, 512, 512);
        const uint32_t freeCount = GetLe32(fsInfo.data() + 488);
        if (failAt == 0) {
            EXPECT_EQ(fsInfo, original);
        } else {
            EXPECT_EQ(freeCount, 0xFFFFFFFFu);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The sector writer's process-wide switches

class FakeMounts final : public MountControl {
  public:
    bool Mounted(media::RawVolume&) override {
        ++probes;
        return mounted;
    }
    bool Dismount(media::RawVolume&) override {
        ++dismounts;
        mounted = false;
        return true;
    }
    bool mounted = true;
    int probes = 0;
    int dismounts = 0;
};

TEST_F(MarkFixture, DismountedModeCarriesOverToASecondMarking) {
    FakeMounts mounts;
    marking_testing::ResetSwitches();
    marking_testing::SetMountControl(&mounts);

    std::string first = dir_ / "first.img";
    MakeVolume(first, {100 * kMiB, 32, 0, 0});
    Counted a = OpenCounted(first);
    MarkingPlan plan = PlanForPosition(a.volume->VolumeLength(), 100);
    ASSERT_FALSE(RunWorker(*a.volume, plan).has_value());
    EXPECT_TRUE(AccessDeniedSeen());
    EXPECT_TRUE(VolumeDismounted());
    EXPECT_EQ(mounts.probes, 1);
    EXPECT_EQ(mounts.dismounts, 1);

    // The second marking goes straight to the volume, and every finishing write pushes
    // the data down.
    mounts.mounted = true;
    std::string second = dir_ / "second.img";
    MakeVolume(second, {100 * kMiB, 32, 0, 0});
    Counted b = OpenCounted(second);
    ASSERT_FALSE(RunWorker(*b.volume, plan).has_value());
    EXPECT_EQ(mounts.probes, 1);
    EXPECT_EQ(mounts.dismounts, 1);
    EXPECT_GE(*b.flushes, plan.FileCount);
    ExpectFsckClean(second);
}

TEST_F(MarkFixture, UnmountedVolumeKeepsTheNormalMode) {
    FakeMounts mounts;
    mounts.mounted = false;
    marking_testing::ResetSwitches();
    marking_testing::SetMountControl(&mounts);
    std::string image = dir_ / "card.img";
    MakeVolume(image, {100 * kMiB, 32, 0, 0});
    auto volume = OpenVolume(image);
    ASSERT_FALSE(RunWorker(*volume, PlanForPosition(volume->VolumeLength(), 100)).has_value());
    EXPECT_FALSE(AccessDeniedSeen());
    EXPECT_FALSE(VolumeDismounted());
    EXPECT_EQ(mounts.dismounts, 0);
}

}  // namespace
}  // namespace tarvel::card
