// Cards whose boot sector or directory entries are damaged: the service sector writes must
// land nowhere but in the two info files' first sectors, and where those cannot be trusted
// nothing at all is written.

#include <gtest/gtest.h>

#include "card/card.h"
#include "card/ring_commands.h"
#include "media/fat_geometry.h"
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
    return ClearCard(card).ok;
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

TEST(DamagedCard, UndamagedCardStillClears) {
    test::TempDir dir;
    const std::string image = dir / "card.img";
    test::MakeVolume(image, {64 * kMiB, 32, 1, 0});
    test::PutCardFiles(image, 0, {15 * kMiB});
    EXPECT_TRUE(ClearOn(image));
}

}  // namespace
}  // namespace tarvel::card
