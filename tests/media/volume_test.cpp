#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "media/bytes.h"
#include "media/fat_volume.h"
#include "media/media_list.h"
#include "media/raw_volume.h"
#include "support/fixtures.h"

namespace tarvel::media {
namespace {

using test::MakeVolume;
using test::TempDir;
using test::VolumeSpec;

std::unique_ptr<RawVolume> OpenOrFail(const std::string& path, bool writable = false) {
    RawVolume::OpenError error;
    auto v = RawVolume::Open(path, writable, &error);
    EXPECT_NE(v, nullptr) << path << ": " << OpenErrorText(error);
    return v;
}

struct GeometryCase {
    VolumeSpec params;
    FatType type;
};

TEST(VolumeGeometryTest, IdentifiesTypeLocatesVolumeAndSeesFreshFormat) {
    const GeometryCase cases[] = {
        {{64ull << 20, 32, 1, 0}, FatType::Fat32},
        {{256ull << 20, 32, 4, 8192}, FatType::Fat32},
        // More than 65535 sectors: the count comes from BPB_TotSec32.
        {{48ull << 20, 16, 0, 0}, FatType::Fat16},
        {{48ull << 20, 16, 0, 8192}, FatType::Fat16},
        {{4ull << 20, 12, 0, 0}, FatType::Fat12},
    };
    TempDir dir;
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.params.fatBits << " start " << c.params.partitionStart);
        const std::string img = dir / "v.img";
        MakeVolume(img, c.params);
        auto v = OpenOrFail(img);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->PartitionStart(), c.params.partitionStart);
        // The volume's own length, not the image file's.
        EXPECT_EQ(v->VolumeLength(), c.params.bytes);
        auto fat = FatVolume::Attach(*v);
        ASSERT_TRUE(fat);
        const VolumeGeometry& g = fat->Geometry();
        EXPECT_EQ(g.Type(), c.type);
        EXPECT_EQ(g.IsFat32, c.type == FatType::Fat32);
        // mkfs.fat may leave off a few sectors that make no whole cluster.
        EXPECT_LE(g.TotalSectors * 512, static_cast<int64_t>(c.params.bytes));
        EXPECT_GT(g.TotalSectors * 512, static_cast<int64_t>(c.params.bytes) - 65536);
        EXPECT_EQ(g.Fat2Sector, g.Fat1Sector + g.FatSize);
        uint8_t sector[512];
        ASSERT_EQ(v->ReadSector(static_cast<uint64_t>(g.Fat1Sector), sector), 0);
        EXPECT_TRUE(FatSectorShowsEmptyVolume(g.Type(), sector));

        // Any file makes the volume no longer fresh.
        test::PutFile(img, c.params.partitionStart, "FOREIGN.TXT", 100);
        auto v2 = OpenOrFail(img);
        auto fat2 = FatVolume::Attach(*v2);
        ASSERT_EQ(v2->ReadSector(static_cast<uint64_t>(g.Fat1Sector), sector), 0);
        EXPECT_FALSE(FatSectorShowsEmptyVolume(g.Type(), sector));
    }
}

TEST(VolumeEmptyTest, Fat32RootChainMayEndWithAnyEndMark) {
    uint8_t fat[512] = {};
    PutLe32(fat, 0x0FFFFFF8);
    PutLe32(fat + 4, 0xFFFFFFFF);  // top four bits ignored
    struct Case {
        uint32_t entry2;
        bool empty;
    } cases[] = {{0x0FFFFFF8, true},  {0x0FFFFFFF, true},  {0xFFFFFFFB, true},
                 {0x0FFFFFF7, false}, {0x00000003, false}, {0, false}};
    for (const Case& c : cases) {
        PutLe32(fat + 8, c.entry2);
        EXPECT_EQ(FatSectorShowsEmptyVolume(FatType::Fat32, fat), c.empty) << std::hex << c.entry2;
    }
    PutLe32(fat + 8, 0x0FFFFFF8);
    PutLe32(fat + 4 * 127, 5);
    EXPECT_FALSE(FatSectorShowsEmptyVolume(FatType::Fat32, fat));
    PutLe32(fat + 4 * 127, 0);
    // FAT12: bytes F8 FF FF 00.
    uint8_t fat12[512] = {0xF8, 0xFF, 0xFF, 0x00};
    EXPECT_TRUE(FatSectorShowsEmptyVolume(FatType::Fat12, fat12));
    fat12[4] = 1;
    EXPECT_FALSE(FatSectorShowsEmptyVolume(FatType::Fat12, fat12));
}

TEST(RawVolumeTest, RefusesWhatIsNoFatVolume) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> random(4096);
    uint32_t x = 12345;
    for (auto& b : random) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    std::vector<uint8_t> zeroCluster(1024, 0);
    zeroCluster[11] = 0x00;
    zeroCluster[12] = 0x02;  // 512 bytes per sector, but no cluster size
    const Case cases[] = {{"empty", {}},
                          {"short", {0xEB, 0x58, 0x90}},
                          {"random", random},
                          {"zero-cluster", zeroCluster}};
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!c.bytes.empty()) {
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        }
        std::fclose(f);
        RawVolume::OpenError error;
        EXPECT_EQ(RawVolume::Open(path, false, &error), nullptr) << c.name;
        EXPECT_EQ(error, RawVolume::OpenError::NoFatVolume) << c.name;
    }
    RawVolume::OpenError error;
    int sysError = 0;
    EXPECT_EQ(RawVolume::Open(dir / "missing", false, &error, &sysError), nullptr);
    EXPECT_EQ(error, RawVolume::OpenError::CannotOpen);
    EXPECT_EQ(sysError, ENOENT);
}

TEST(RawVolumeTest, ReadsAndWritesStayInsideThePartition) {
    TempDir dir;
    const std::string img = dir / "p.img";
    MakeVolume(img, {32ull << 20, 32, 1, 2048});
    auto v = OpenOrFail(img, true);
    ASSERT_TRUE(v);
    std::vector<uint8_t> buffer(1024);
    EXPECT_EQ(v->ReadSectors(v->SectorCount() - 1, 2, buffer.data()), EINVAL);
    EXPECT_EQ(v->ReadSectors(~0ull, 1, buffer.data()), EINVAL);
    std::vector<uint8_t> marker(512, 0xA5);
    ASSERT_EQ(v->WriteSector(100, marker.data()), 0);
    EXPECT_EQ(test::ReadBytes(img, (2048 + 100) * 512ull, 512), marker);
    EXPECT_EQ(v->WriteSector(v->SectorCount(), marker.data()), EINVAL);
}

// A device that fails every operation from the Nth on, to see errors come through.
class FailingIo : public SectorIo {
  public:
    FailingIo(std::vector<uint8_t> data, int okOps) : data_(std::move(data)), okOps_(okOps) {}
    int ReadAt(uint64_t offset, void* buffer, size_t size) override {
        if (okOps_-- <= 0) {
            return EIO;
        }
        if (offset + size > data_.size()) {
            return EIO;
        }
        std::memcpy(buffer, data_.data() + offset, size);
        return 0;
    }
    int WriteAt(uint64_t, const void*, size_t) override { return okOps_-- <= 0 ? EIO : 0; }
    int Flush() override { return 0; }
    uint64_t Size() const override { return data_.size(); }

  private:
    std::vector<uint8_t> data_;
    int okOps_;
};

TEST(FatVolumeTest, ReadErrorsComeThroughAsFailures) {
    TempDir dir;
    const std::string img = dir / "v.img";
    MakeVolume(img, {40ull << 20, 32, 1, 0});
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    test::PutFile(img, 0, "DATA.BIN", 0, content);
    std::vector<uint8_t> bytes = test::ReadBytes(img, 0, 40u << 20);
    // Let the device fail from every step on in turn: each step must report the failure,
    // and whatever reports success must have read the right bytes.
    int failedReads = 0;
    bool cleanRun = false;
    for (int okOps = 0; !cleanRun && okOps < 50; ++okOps) {
        RawVolume::OpenError error;
        auto v = RawVolume::OpenOn(std::make_unique<FailingIo>(bytes, okOps), img, &error);
        auto fat = v ? FatVolume::Attach(*v) : nullptr;
        auto entry = fat ? fat->FindRootFile(ShortName("data.bin")) : std::nullopt;
        auto extents =
            entry ? fat->FileExtents(entry->FirstCluster(true), entry->FileSize()) : std::nullopt;
        if (!extents) {
            continue;
        }
        FatFileReader reader(*fat, *extents, entry->FileSize());
        std::string out(content.size(), '\0');
        if (reader.Read(0, out.data(), out.size()) != 0) {
            ++failedReads;
            continue;
        }
        EXPECT_EQ(out, content) << okOps;
        cleanRun = true;
    }
    EXPECT_TRUE(cleanRun);
    EXPECT_GE(failedReads, 1);
}

TEST(FatVolumeTest, FollowsTheRootDirectoryChainAndFileChains) {
    TempDir dir;
    const std::string img = dir / "v.img";
    // One sector per cluster: the root directory spans many clusters, and files put in
    // between the directory's growth leave its chain fragmented.
    MakeVolume(img, {40ull << 20, 32, 1, 0});
    std::string content(5000, 'x');
    for (int i = 0; i < 40; ++i) {
        content[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
        test::PutFile(img, 0, "F" + std::to_string(i) + ".BIN", 0, content);
    }
    auto v = OpenOrFail(img);
    auto fat = FatVolume::Attach(*v);
    ASSERT_TRUE(fat);
    std::vector<int64_t> root = fat->RootDirectorySectors();
    EXPECT_GE(root.size(), 3u);
    bool consecutive = true;
    for (size_t i = 1; i < root.size(); ++i) {
        consecutive = consecutive && root[i] == root[i - 1] + 1;
    }
    EXPECT_FALSE(consecutive);
    auto entry = fat->FindRootFile(ShortName("f39.bin"));
    ASSERT_TRUE(entry);
    auto extents = fat->FileExtents(entry->FirstCluster(true), entry->FileSize());
    ASSERT_TRUE(extents);
    FatFileReader reader(*fat, *extents, entry->FileSize());
    std::string back(5000, '\0');
    ASSERT_EQ(reader.Read(0, back.data(), back.size()), 0);
    EXPECT_EQ(back.substr(0, 40), content.substr(0, 40));
    EXPECT_EQ(back, content);
    char c;
    EXPECT_EQ(reader.Read(5000, &c, 1), EINVAL);
    EXPECT_FALSE(fat->FindRootFile(ShortName("none.bin")));
}

TEST(MediaProbeTest, ProbesImagesLikeTheMediaList) {
    TempDir dir;
    const std::string img = dir / "v.img";
    MakeVolume(img, {64ull << 20, 32, 0, 8192});
    bool openFailed = true;
    auto probe = ProbeMedium(img, &openFailed);
    ASSERT_TRUE(probe);
    EXPECT_FALSE(openFailed);
    EXPECT_EQ(MediaLineText(*probe), img + ", 64MB,  FAT32, formatted");
    EXPECT_FALSE(ProbeMedium(dir / "missing", &openFailed));
    EXPECT_TRUE(openFailed);
}

}  // namespace
}  // namespace tarvel::media

namespace tarvel::media {
namespace {

// Counts the reads that reach the device.
class CountingIo : public SectorIo {
  public:
    explicit CountingIo(std::vector<uint8_t> data) : data_(std::move(data)) {}
    int ReadAt(uint64_t offset, void* buffer, size_t size) override {
        ++reads;
        bytes += size;
        if (offset + size > data_.size()) {
            return EIO;
        }
        std::memcpy(buffer, data_.data() + offset, size);
        return 0;
    }
    int WriteAt(uint64_t, const void*, size_t) override { return EIO; }
    int Flush() override { return 0; }
    uint64_t Size() const override { return data_.size(); }
    int reads = 0;
    uint64_t bytes = 0;

  private:
    std::vector<uint8_t> data_;
};

// FAT32 volume of 40 MiB with one-sector clusters, with the first FAT's entry `cluster`
// set to `value` and, when given, the total-sector field replaced.
std::vector<uint8_t> DamagedVolume(const TempDir& dir, const std::string& file, uint64_t size,
                                   std::vector<std::pair<uint32_t, uint32_t>> entries,
                                   uint32_t totalSectors = 0) {
    const std::string img = dir / "v.img";
    MakeVolume(img, {40ull << 20, 32, 1, 0});
    if (!file.empty()) {
        test::PutFile(img, 0, file, size);
    }
    std::vector<uint8_t> bytes = test::ReadBytes(img, 0, 40u << 20);
    const uint32_t fat = GetLe16(bytes.data() + 14) * 512u;  // reserved sectors
    for (auto [cluster, value] : entries) {
        PutLe32(bytes.data() + fat + cluster * 4, value);
    }
    if (totalSectors != 0) {
        PutLe32(bytes.data() + 32, totalSectors);
    }
    return bytes;
}

TEST(FatChainTest, LoopingRootChainOnAHugeTotalSectorFieldStaysSmall) {
    TempDir dir;
    // The root directory's cluster 2 points to itself; the boot sector claims 2 TiB.
    auto bytes = DamagedVolume(dir, "", 0, {{2, 2}}, 0xFFFFFFF0u);
    RawVolume::OpenError error;
    auto v = RawVolume::OpenOn(std::make_unique<CountingIo>(bytes), dir / "v.img", &error);
    ASSERT_TRUE(v);
    auto fat = FatVolume::Attach(*v);
    ASSERT_TRUE(fat);
    EXPECT_LE(fat->ExistingClusters(), static_cast<int64_t>(bytes.size() / 512));
    // No more than a directory can hold, however long the loop.
    EXPECT_LE(fat->RootDirectorySectors().size(), 4096u);
    // The loop ends where it comes back: the one cluster, once.
    EXPECT_EQ(fat->RootDirectorySectors().size(), fat->Geometry().SecPerClus());
    EXPECT_FALSE(fat->FindRootFile(ShortName("hc00info.hcf")));
}

TEST(FatChainTest, LoopingOrOversizedFileChainsAreRefused) {
    TempDir dir;
    struct Case {
        const char* what;
        uint32_t loopFrom, loopTo;  // offsets from the file's first cluster
        uint32_t size;              // 0: the file's own size
    } cases[] = {
        {"back to its first cluster", 2, 0, 0},
        {"onto itself", 1, 1, 0},
        {"looping, with a size of 4 GiB", 2, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = dir / "v.img";
        MakeVolume(img, {40ull << 20, 32, 1, 0});
        test::PutFile(img, 0, "LOOP.BIN", 5 * 512);
        std::vector<uint8_t> bytes = test::ReadBytes(img, 0, 40u << 20);
        RawVolume::OpenError error;
        auto v = RawVolume::OpenOn(std::make_unique<CountingIo>(bytes), img, &error);
        auto fat = FatVolume::Attach(*v);
        auto entry = fat->FindRootFile(ShortName("loop.bin"));
        ASSERT_TRUE(entry);
        const uint32_t first = entry->FirstCluster(true);
        ASSERT_TRUE(fat->FileExtents(first, entry->FileSize()));
        const uint32_t fatOffset = GetLe16(bytes.data() + 14) * 512u;
        PutLe32(bytes.data() + fatOffset + (first + c.loopFrom) * 4, first + c.loopTo);
        auto damaged = RawVolume::OpenOn(std::make_unique<CountingIo>(bytes), img, &error);
        auto damagedFat = FatVolume::Attach(*damaged);
        EXPECT_FALSE(damagedFat->FileExtents(first, c.size ? c.size : entry->FileSize()));
    }
}

TEST(FatChainTest, ContiguousChainsCostOneFatReadEach) {
    TempDir dir;
    const std::string img = dir / "v.img";
    MakeVolume(img, {64ull << 20, 32, 1, 0});
    test::PutCardFiles(img, 0, {16ull << 20, 16ull << 20});
    RawVolume::OpenError error;
    auto io = std::make_unique<CountingIo>(test::ReadBytes(img, 0, 64u << 20));
    CountingIo& counts = *io;
    auto v = RawVolume::OpenOn(std::move(io), img, &error);
    auto fat = FatVolume::Attach(*v);
    ASSERT_TRUE(fat);
    uint64_t clusters = 0;
    for (const char* name : {"hc00info.hcf", "hc01info.hcf", "hcpt0000.hcf", "hcpt0001.hcf"}) {
        auto entry = fat->FindRootFile(ShortName(name));
        ASSERT_TRUE(entry) << name;
        auto extents = fat->FileExtents(entry->FirstCluster(true), entry->FileSize());
        ASSERT_TRUE(extents) << name;
        for (const Extent& e : *extents) {
            clusters += e.clusterCount;
        }
    }
    ASSERT_GE(clusters, 65536u);
    // The boot sector, the root directory once, and the FAT range of the chains: each FAT
    // sector once, in a few large reads.
    EXPECT_LE(counts.reads, 8);
    EXPECT_LE(counts.bytes, 512 + 512 + clusters * 4 + 8 * 512);
}

}  // namespace
}  // namespace tarvel::media
