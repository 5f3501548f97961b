// Cards whose boot sector or directory entries are damaged: the service sector writes must
// land nowhere but in the two info files' first sectors, and where those cannot be trusted
// nothing at all is written.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "card/card.h"
#include "card/ring_commands.h"
#include "media/fat_geometry.h"
#include "media/sector_io.h"
#include "support/damage.h"
#include "support/fixtures.h"

namespace tarvel::card {
namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(DamagedBootSector, ClusterSizeMustBeAPowerOfTwo) {
    uint8_t sector[512] = {};
    sector[11] = 0x00;
    sector[12] = 0x02;  // 512 bytes per sector
    for (int spc : {1, 2, 4, 8, 16, 32, 64, 128}) {
        sector[13] = static_cast<uint8_t>(spc);
        EXPECT_TRUE(media::ParseBootSector(sector)) << spc;
    }
    for (int spc : {0, 3, 5, 6, 12, 127, 255}) {
        sector[13] = static_cast<uint8_t>(spc);
        EXPECT_FALSE(media::ParseBootSector(sector)) << spc;
    }
}

// Clears the card in `image`; whether the clearing said it succeeded.
bool ClearOn(const std::string& image) {
    Card card(image, false);
    card.OpenCardVolume();
    return ClearCard(card).Ok();
}

struct Damage {
    const char* what;
    std::function<void(test::VolumeDamage&)> apply;
};

TEST(DamagedCard, ClearWritesNothingWhereTheInfoSectorsCannotBeTrusted) {
    test::TempDir dir;
    const Damage cases[] = {
        {"hc00info.hcf at cluster 0",
         [](test::VolumeDamage& d) { ASSERT_TRUE(d.SetEntryCluster("HC00INFOHCF", 0)); }},
        {"hc01info.hcf at cluster 1",
         [](test::VolumeDamage& d) { ASSERT_TRUE(d.SetEntryCluster("HC01INFOHCF", 1)); }},
        // A cluster whose sector number wraps at 32 bits onto the first FAT sector.
        {"hc00info.hcf where the sector wraps into the FAT",
         [](test::VolumeDamage& d) {
             const uint64_t base = (d.ClusterOffset(2) - d.VolumeOffset()) / 512 - 2;
             const uint64_t fat1 = 32;  // mkfs.fat's reserved sectors on FAT32
             ASSERT_TRUE(d.SetEntryCluster("HC00INFOHCF",
                                           static_cast<uint32_t>((1ull << 32) + fat1 - base)));
         }},
        {"hc01info.hcf past the last cluster",
         [](test::VolumeDamage& d) { ASSERT_TRUE(d.SetEntryCluster("HC01INFOHCF", 0x0FFFFFF0)); }},
        {"sectors per cluster 3", [](test::VolumeDamage& d) { d.SetBootField(13, 3, 1); }},
        {"sectors per cluster 255", [](test::VolumeDamage& d) { d.SetBootField(13, 255, 1); }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir / "card.img";
        test::MakeVolume(image, {64 * kMiB, 32, 1, 0});
        test::PutCardFiles(image, 0, {15 * kMiB});
        test::VolumeDamage damage(image);
        c.apply(damage);
        const std::string before = test::FileDigest(image);
        EXPECT_FALSE(ClearOn(image));
        EXPECT_EQ(test::FileDigest(image), before);
    }
}

// A whole-card image whose partition entry claims far more than the image holds, and whose
// info file's cluster lies past the image's end: nothing is written, the image does not grow.
TEST(DamagedCard, PartitionEntryClaimingMoreThanTheImageHolds) {
    test::TempDir dir;
    const std::string image = dir / "card.img";
    test::MakeVolume(image, {64 * kMiB, 32, 1, 2048});
    test::PutCardFiles(image, 2048, {15 * kMiB});
    test::WriteBytes(image, 446 + 12, {0x00, 0x00, 0x00, 0x10});  // 2^28 sectors
    test::VolumeDamage damage(image, 2048);
    damage.SetBootField(32, 0x0FFFFFFF, 4);                              // total sectors
    ASSERT_TRUE(damage.SetEntryCluster("HC00INFOHCF", 200 * 1024 * 2));  // past 64 MiB
    const std::string before = test::FileDigest(image);
    const auto size = std::filesystem::file_size(image);
    EXPECT_FALSE(ClearOn(image));
    EXPECT_EQ(std::filesystem::file_size(image), size);
    EXPECT_EQ(test::FileDigest(image), before);
}

TEST(DamagedCard, UndamagedCardStillClears) {
    test::TempDir dir;
    const std::string image = dir / "card.img";
    test::MakeVolume(image, {64 * kMiB, 32, 1, 0});
    test::PutCardFiles(image, 0, {15 * kMiB});
    EXPECT_TRUE(ClearOn(image));
}

// A file device whose reads or writes fail from a given one on (-1: never), and whose
// flush can fail. Counters are shared with the test through globals, as the card opens its
// volume through a plain function.
struct Faults {
    int64_t failReadAt = -1, failWriteAt = -1;
    bool failFlush = false;
    int64_t reads = 0, writes = 0;
};
Faults gFaults;

class FaultyIo final : public media::SectorIo {
  public:
    explicit FaultyIo(std::unique_ptr<media::SectorIo> inner) : inner_(std::move(inner)) {}
    int ReadAt(uint64_t offset, void* buffer, size_t size) override {
        if (gFaults.failReadAt >= 0 && gFaults.reads++ >= gFaults.failReadAt) {
            return EIO;
        }
        return inner_->ReadAt(offset, buffer, size);
    }
    int WriteAt(uint64_t offset, const void* buffer, size_t size) override {
        if (gFaults.failWriteAt >= 0 && gFaults.writes++ >= gFaults.failWriteAt) {
            return EIO;
        }
        return inner_->WriteAt(offset, buffer, size);
    }
    int Flush() override { return gFaults.failFlush ? EIO : inner_->Flush(); }
    uint64_t Size() const override { return inner_->Size(); }

  private:
    std::unique_ptr<media::SectorIo> inner_;
};

std::unique_ptr<media::RawVolume> OpenFaulty(const std::string& path, bool writable,
                                             media::RawVolume::OpenError* error,
                                             media::DeviceOpenFailure*) {
    int err = 0;
    auto io = media::FileSectorIo::Open(path, writable, &err);
    if (!io) {
        *error = media::RawVolume::OpenError::CannotOpen;
        return nullptr;
    }
    return media::RawVolume::OpenOn(std::make_unique<FaultyIo>(std::move(io)), path, error);
}

// Every command that writes the service sector, with the device failing at each of its
// writes, at its flush, and at each read of the card's opening: each reports the failure,
// and nothing but the two info sectors ever changes.
TEST(FailingDevice, ServiceSectorWritersReportEveryFailure) {
    test::TempDir dir;
    const std::string image = dir / "card.img";
    test::MakeVolume(image, {64 * kMiB, 32, 1, 0});
    test::PutCardFiles(image, 0, {15 * kMiB});
    Card probe(image, false);
    ASSERT_TRUE(probe.OpenCardVolume());
    const uint64_t info0 = probe.State().Info0Sector, info1 = probe.State().Info1Sector;
    const auto other = [&](const std::string& path) {
        // The image without its info sectors.
        auto bytes = test::ReadBytes(path, 0, 64 * kMiB);
        std::fill(bytes.begin() + static_cast<long>(info0 * 512),
                  bytes.begin() + static_cast<long>(info0 * 512 + 512), 0);
        std::fill(bytes.begin() + static_cast<long>(info1 * 512),
                  bytes.begin() + static_cast<long>(info1 * 512 + 512), 0);
        return bytes;
    };
    const auto untouched = other(image);
    card_testing::SetVolumeOpener(&OpenFaulty);
    const std::function<base::Outcome(Card&)> commands[] = {ClearCard, ClearCardFully,
                                                            RecoverRecords};
    for (const auto& command : commands) {
        for (int step = 0; step < 5; ++step) {
            SCOPED_TRACE(step);
            gFaults = Faults{};
            Card card(image, false);
            card.OpenCardVolume();
            card.Buffer().set_rec_bgn_sectnum(card.Buffer().rec_end_sectnum());
            if (step < 2) {
                gFaults.failWriteAt = step;  // the first or the second copy
            } else if (step == 2) {
                gFaults.failFlush = true;
            } else {
                gFaults.failReadAt = step == 3 ? 0 : 1;  // the boot sector, the FAT
                card.OpenCardVolume();
            }
            EXPECT_FALSE(command(card).Ok());
        }
    }
    card_testing::SetVolumeOpener(nullptr);
    EXPECT_EQ(other(image), untouched);
}

}  // namespace
}  // namespace tarvel::card
