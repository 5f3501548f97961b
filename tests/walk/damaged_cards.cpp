#include "walk/damaged_cards.h"

#include <sys/stat.h>

#include <filesystem>

#include "media/bytes.h"
#include "recsim/recsim_test_util.h"
#include "support/damage.h"

namespace tarvel::walk {
namespace {

namespace fs = std::filesystem;

// N_sectors_in_rsr of a record service sector.
constexpr uint64_t kRingLengthField = 104;

recsim::RecordSpec Pictures(uint32_t firstSlot, uint32_t slots, int minute) {
    recsim::RecordSpec params;
    params.firstSlot = firstSlot;
    params.slots = slots;
    params.minute = minute;
    params.media = recsim::SharedMedia(352, 288);
    return params;
}

// Two records with pictures: slots 0..2 and 5..14 of a ring of 256.
void WriteTwoRecords(const std::string& card) {
    auto recorder = test::OpenRecorder(card);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->WriteRecord(Pictures(0, 3, 1)));
    ASSERT_TRUE(recorder->WriteRecord(Pictures(5, 10, 2)));
}

uint32_t AreaFirstCluster(const std::string& image) {
    test::VolumeDamage d(image);
    const uint64_t entry = d.EntryOffset("HCPT0000HCF");
    EXPECT_NE(entry, 0u);
    const auto e = test::ReadBytes(image, entry, 32);
    return GetLe16(e.data() + 26) | (uint32_t{GetLe16(e.data() + 20)} << 16);
}

// Byte offset of area sector `sector` in a card made by MakeFatCard (its area files lie in
// consecutive clusters of one sector).
uint64_t AreaSectorOffset(const std::string& image, uint64_t sector) {
    return test::VolumeDamage(image).ClusterOffset(AreaFirstCluster(image)) + sector * 512;
}

// Byte offset of a slot's record service sector in an image directory's first area file.
uint64_t SlotSectorOffset(uint32_t slot) {
    return (uint64_t{slot} * 256 + 255) * 512;
}

using Damage = std::function<void(const std::string& card)>;

std::string FatCard(const test::TempDir& dir, const Damage& damage) {
    const std::string card = test::MakeFatCard(dir, "card.img");
    WriteTwoRecords(card);
    damage(card);
    return card;
}

// The second record runs on into the second area file.
std::string DirectoryCardAcrossFiles(const test::TempDir& dir, const Damage& damage) {
    const std::string card = test::MakeImageCard(dir, "image");
    {
        auto recorder = test::OpenRecorder(card);
        EXPECT_TRUE(recorder->WriteRecord(Pictures(2, 3, 1)));
        EXPECT_TRUE(recorder->WriteRecord(Pictures(120, 12, 2)));
    }
    damage(card);
    return card;
}

// One record over all but one slot of the ring, no stream in it (no search finds a key
// frame), whose last service sector claims a ring of 16.7 million slots.
std::string EndlessRecordCard(const test::TempDir& dir) {
    const std::string card = test::MakeImageCard(dir, "image");
    {
        auto recorder = test::OpenRecorder(card);
        recsim::RecordSpec params;
        params.firstSlot = 10;
        params.slots = 255;
        EXPECT_TRUE(recorder->WriteRecord(params));
    }
    test::WriteBytes(card + "/hcpt0000.hcf", SlotSectorOffset(8) + kRingLengthField,
                     {0x00, 0xFF, 0xFF, 0xFF});
    return card;
}

// 1.5 TiB of sparse area files; a record with pictures past 2^31 area sectors and a long one
// without a stream behind it.
std::string HugeCard(const test::TempDir& dir) {
    const std::string card = test::MakeHugeImageCard(dir, "huge");
    auto recorder = test::OpenRecorder(card);
    recsim::RecordSpec a = Pictures(test::kSlotPast2To31 + 2, 3, 1);
    EXPECT_TRUE(recorder->WriteRecord(a));
    recsim::RecordSpec b;
    b.firstSlot = test::kSlotPast2To31 + 8;
    b.slots = 40;
    b.minute = 2;
    EXPECT_TRUE(recorder->WriteRecord(b));
    return card;
}

}  // namespace

const std::vector<DamagedCard>& DamagedCards() {
    using Reach = DamagedCard::Reach;
    static const std::vector<DamagedCard> cards = {
        {"intact", [](const test::TempDir& d) { return FatCard(d, [](const std::string&) {}); },
         Reach::Pictures},
        {"looping_area_file_chain",
         [](const test::TempDir& d) {
             return FatCard(d, [](const std::string& i) {
                 const uint32_t c = AreaFirstCluster(i);
                 test::VolumeDamage(i).SetFatEntry(c + 40, c + 2);
             });
         },
         Reach::CardWindow},
        {"looping_root_directory_chain",
         [](const test::TempDir& d) {
             return FatCard(d, [](const std::string& i) {
                 test::VolumeDamage v(i);
                 v.SetFatEntry(v.RootCluster(), v.RootCluster());
             });
         },
         Reach::Pictures},
        {"three_sectors_per_cluster",
         [](const test::TempDir& d) {
             return FatCard(
                 d, [](const std::string& i) { test::VolumeDamage(i).SetBootField(13, 3, 1); });
         },
         Reach::Message},
        {"huge_total_sector_count",
         [](const test::TempDir& d) {
             return FatCard(d, [](const std::string& i) {
                 test::VolumeDamage(i).SetBootField(32, 0xFFFFFFFF, 4);
             });
         },
         Reach::Pictures},
        {"info_file_past_the_last_cluster",
         [](const test::TempDir& d) {
             return FatCard(d, [](const std::string& i) {
                 test::VolumeDamage(i).SetEntryCluster("HC01INFOHCF", 0x0FFFFFF0);
             });
         },
         Reach::Pictures},
        {"image_cut_short_in_a_record",
         [](const test::TempDir& d) {
             return FatCard(d, [](const std::string& i) {
                 fs::resize_file(i, AreaSectorOffset(i, 8 * 256 + 100));
             });
         },
         Reach::CardWindow},
        {"garbage_ring_length",
         [](const test::TempDir& d) {
             return FatCard(d, [](const std::string& i) {
                 test::WriteBytes(i, AreaSectorOffset(i, 2 * 256 + 255) + kRingLengthField,
                                  {0x00, 0xFF, 0xFF, 0xFF});
             });
         },
         Reach::Pictures},
        {"stream_cut_by_zeros",
         [](const test::TempDir& d) {
             return FatCard(d, [](const std::string& i) {
                 test::WriteBytes(i, AreaSectorOffset(i, 6 * 256),
                                  std::vector<uint8_t>(64 << 10, 0));
             });
         },
         Reach::Pictures},
        {"area_file_cut_short",
         [](const test::TempDir& d) {
             return DirectoryCardAcrossFiles(
                 d, [](const std::string& i) { fs::resize_file(i + "/hcpt0001.hcf", 1 << 20); });
         },
         Reach::Pictures},
        {"area_file_missing",
         [](const test::TempDir& d) {
             return DirectoryCardAcrossFiles(
                 d, [](const std::string& i) { fs::remove(i + "/hcpt0001.hcf"); });
         },
         Reach::Pictures},
        {"area_file_is_a_fifo",
         [](const test::TempDir& d) {
             return DirectoryCardAcrossFiles(d, [](const std::string& i) {
                 fs::remove(i + "/hcpt0001.hcf");
                 EXPECT_EQ(::mkfifo((i + "/hcpt0001.hcf").c_str(), 0600), 0);
             });
         },
         Reach::CardWindow},
        {"endless_record", EndlessRecordCard, Reach::Preview},
        {"one_and_a_half_tebibytes", HugeCard, Reach::Pictures},
    };
    return cards;
}

}  // namespace tarvel::walk
