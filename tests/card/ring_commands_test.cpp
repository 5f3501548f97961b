#include "card/ring_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"

namespace tarvel::card {
namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(RecordsRecoveryTest, RingArithmetic) {
    struct Case {
        const char* what;
        uint32_t rsr, n, bgn, end;
        uint32_t areaFirst, partitionStart, dirArea;
        bool ok;
        uint32_t wantRsr, wantN, wantBgn, wantEnd;
    } cases[] = {
        {"cleared at slot 40", 1000, 120 * 256, 1000 + 40 * 256, 1000 + 40 * 256, 0, 0, 0, true,
         1000, 120 * 256, 1000 + 40 * 256, 1000 + 39 * 256},
        {"cleared at the first slot wraps", 1000, 120 * 256, 1000, 1000, 0, 0, 0, true, 1000,
         120 * 256, 1000, 1000 + 119 * 256},
        {"fully cleared", kUnset, 15204352, kUnset, kUnset, 16448, 8192, 15204352, true, 24640,
         15204352, 24640, 15228736},
        {"never set up", kUnset, kUnset, kUnset, kUnset, 16448, 0, 30720, true, 16448, 30720, 16448,
         16448 + 119 * 256},
        {"end off a slot boundary", 1000, 120 * 256, 1010, 1010, 0, 0, 0, false},
        {"no area known", kUnset, kUnset, kUnset, kUnset, 16448, 0, 0, false},
    };
    for (const Case& c : cases) {
        ServiceSector ss;
        InitServiceSector(ss, c.n, 0, 0, 1);
        ss.set_rsr_sectnum(c.rsr);
        ss.set_rec_bgn_sectnum(c.bgn);
        ss.set_rec_end_sectnum(c.end);
        ASSERT_EQ(ApplyRecordsRecovery(ss, c.areaFirst, c.partitionStart, c.dirArea), c.ok)
            << c.what;
        if (c.ok) {
            EXPECT_EQ(ss.rsr_sectnum(), c.wantRsr) << c.what;
            EXPECT_EQ(ss.N_sectors_in_rsr(), c.wantN) << c.what;
            EXPECT_EQ(ss.rec_bgn_sectnum(), c.wantBgn) << c.what;
            EXPECT_EQ(ss.rec_end_sectnum(), c.wantEnd) << c.what;
        }
    }
}

class RingCommandsTest : public testing::Test {
  protected:
    void SetUp() override {
        test::MakeVolume(img_, {64 * kMiB, 32, 1, 8192});
        test::PutCardFiles(img_, 8192, {15 * kMiB});  // 120 slots
        ASSERT_TRUE(card_.OpenCardVolume());
        ServiceSector& ss = card_.Buffer();
        rsr_ = card_.State().AreaFirstSector + card_.PartitionStart();
        ss.set_rsr_sectnum(rsr_);
        ss.set_N_sectors_in_rsr(120 * 256);
        ss.set_rec_bgn_sectnum(rsr_ + 10 * 256);
        ss.set_rec_end_sectnum(rsr_ + 40 * 256);
        ASSERT_TRUE(card_.WriteServiceSector());
        ASSERT_TRUE(card_.OpenCardVolume());
    }

    // Both copies on the medium, read independently of the program.
    std::pair<ServiceSector, ServiceSector> Copies() {
        std::pair<ServiceSector, ServiceSector> copies;
        uint64_t base = 8192ull * 512;
        auto a = test::ReadBytes(img_, base + card_.State().Info0Sector * 512ull, 512);
        auto b = test::ReadBytes(img_, base + card_.State().Info1Sector * 512ull, 512);
        std::copy(a.begin(), a.end(), copies.first.bytes.begin());
        std::copy(b.begin(), b.end(), copies.second.bytes.begin());
        return copies;
    }

    test::TempDir dir_;
    std::string img_ = dir_ / "card.img";
    Card card_{img_, false};
    uint32_t rsr_ = 0;
};

TEST_F(RingCommandsTest, ClearRecoverAndClearFullyWriteBothCopies) {
    EXPECT_TRUE(ClearCardAvailable(card_));
    EXPECT_FALSE(RecoverRecordsAvailable(card_));
    EXPECT_EQ(ClearCardQuestion(card_),
              "Do you really want to delete\nall recordings on the memory card " + img_ + " ?");

    base::Outcome out = ClearCard(card_);
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(out.message, "The card is clear.");
    for (const ServiceSector& ss : {Copies().first, Copies().second}) {
        EXPECT_EQ(ss.rec_bgn_sectnum(), rsr_ + 40 * 256);
        EXPECT_EQ(ss.rec_end_sectnum(), rsr_ + 40 * 256);
    }
    // The card was read again.
    EXPECT_EQ(card_.Ring().BeginSlot, 40u);

    ASSERT_TRUE(RecoverRecordsAvailable(card_));
    out = RecoverRecords(card_);
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(out.message, "Records recovery attempt made.");
    for (const ServiceSector& ss : {Copies().first, Copies().second}) {
        EXPECT_EQ(ss.rec_bgn_sectnum(), rsr_ + 40 * 256);
        EXPECT_EQ(ss.rec_end_sectnum(), rsr_ + 39 * 256);
    }

    ASSERT_TRUE(card_.OpenCardVolume());
    EXPECT_EQ(ClearCardFullyQuestion(card_), ClearCardQuestion(card_) + "!");
    out = ClearCardFully(card_);
    EXPECT_EQ(out.message, "The card is clear!");
    for (const ServiceSector& ss : {Copies().first, Copies().second}) {
        EXPECT_EQ(ss.rec_bgn_sectnum(), kUnset);
        EXPECT_EQ(ss.rec_end_sectnum(), kUnset);
        EXPECT_EQ(ss.rsr_sectnum(), rsr_);  // everything else goes back as it was
    }
    // Recovery of a fully cleared card starts the ring at the area's first card sector.
    ASSERT_TRUE(RecoverRecords(card_).Ok());
    EXPECT_EQ(Copies().second.rec_bgn_sectnum(), rsr_);
    EXPECT_EQ(Copies().second.rec_end_sectnum(), rsr_ + 119 * 256);
    EXPECT_EQ(Copies().second.N_sectors_in_rsr(), 120u * 256);
}

TEST_F(RingCommandsTest, ImageDirectoryIsNeverWritten) {
    test::Run({"mcopy", "-i", test::MtoolsImage(img_, 8192), "::HC00INFO.HCF", "::HC01INFO.HCF",
               "::HCPT0000.HCF", dir_.path() + "/"});
    const std::string before = test::FileDigest(dir_ / "HC00INFO.HCF");
    Card image(dir_.path(), true);
    ASSERT_TRUE(image.OpenCardVolume());
    ASSERT_TRUE(image.State().MarkedOut);
    EXPECT_EQ(image.Ring().EndSlot, 40u);
    EXPECT_FALSE(ClearCardAvailable(image));
    base::Outcome out = ClearCard(image);
    EXPECT_TRUE(out.IsFailed());
    EXPECT_EQ(out.message, "An error has occurred during attempt to clear the card!");
    EXPECT_EQ(test::FileDigest(dir_ / "HC00INFO.HCF"), before);
}

}  // namespace
}  // namespace tarvel::card
