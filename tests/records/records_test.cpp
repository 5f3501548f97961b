// Record lines, battery lines and the area reader on hand-made image directories.

#include <gtest/gtest.h>

#include <fstream>

#include "card/card_files.h"
#include "records/area_reader.h"
#include "records/record.h"
#include "records/record_dumps.h"
#include "support/fixtures.h"

namespace tarvel::test {
namespace {

records::TRecord OneSlot(uint32_t serial, uint8_t recstate) {
    records::TRecord r;
    card::InitServiceSector(r.bss, 65536, 32768, 32768, 2);
    r.bss.set_imei_sn(serial);
    r.bss.set_recstate(recstate);
    r.bss.set_ye(15);
    r.bss.set_mo(10);
    r.bss.set_md(3);
    r.bss.set_ho(9);
    r.bss.set_mi(5);
    r.bss.set_startrec_cycles(1000);
    r.bss.set_cycles(1000 + 3725ull * card::kDefaultCclk);
    r.ess = r.bss;
    r.bss_index = r.ess_index = 7;
    return r;
}

TEST(RecordLine, SerialPrefixesAndDurations) {
    const struct {
        uint32_t serial;
        uint8_t recstate;
        const char* line;
    } cases[] = {
        {123, 1, "[000123] 2015-10-03_09-05-00, dur. 1 h 02 min 05 s"},
        {0x000FFFFF, 1, "[1048575] 2015-10-03_09-05-00, dur. 1 h 02 min 05 s"},
        {0x00100000, 1, "[00100000] 2015-10-03_09-05-00, dur. 1 h 02 min 05 s"},
        {0xFFFFFFFF, 0, "Record 2015-10-03_09-05-00, dur. -- h -- min -- s"},
        {0, 0, "[000000] 2015-10-03_09-05-00, dur. -- h -- min -- s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(records::RecordLine(OneSlot(c.serial, c.recstate)), c.line);
    }
}

TEST(BatteryLine, DecimalCommaAndTheDefaultClock) {
    card::ServiceSector ss;
    ss.set_startrec_cycles(5'000);
    ss.set_cycles(5'000 + 12.5 * card::kDefaultCclk);
    ss.set_f_cclk_copy(0);
    ss.set_battery_adc(2900);
    EXPECT_EQ(records::BatteryLine(ss), "[12,50] > 3,89404\n");
    // A clock counter that went backwards gives a negative time, not a huge one.
    ss.set_f_cclk_copy(1000);
    ss.set_cycles(4'000);
    EXPECT_EQ(records::BatteryLine(ss), "[-1,00] > 3,89404\n");
}

// An image directory with two area files of 4 slots each (the second one shorter).
class AreaReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"hc00info.hcf", "hc01info.hcf"}) {
            std::ofstream(dir_ / name).put('\0');
        }
        WriteFile("hcpt0000.hcf", 4 * 256 * 512);
        WriteFile("hcpt0001.hcf", 2 * 256 * 512);
        files_ = card::MakeImageDirFiles(dir_.path());
        layout_.fileNames = {"hcpt0000.hcf", "hcpt0001.hcf"};
        layout_.StdFileSectors = 4 * 256;
        layout_.LastFileSectors = 2 * 256;
        layout_.AreaSectors = 6 * 256;
    }
    void WriteFile(const std::string& name, size_t size) {
        std::ofstream out(dir_ / name, std::ios::binary);
        std::vector<char> zeros(size, 0);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    void PutSlot(uint32_t slot, const card::ServiceSector& ss) {
        const char* name = slot < 4 ? "hcpt0000.hcf" : "hcpt0001.hcf";
        WriteBytes(dir_ / name, (uint64_t{slot % 4} * 256 + 255) * 512,
                   std::vector<uint8_t>(ss.bytes.begin(), ss.bytes.end()));
    }
    TempDir dir_;
    std::unique_ptr<card::CardFiles> files_;
    records::AreaLayout layout_;
};

TEST_F(AreaReaderTest, ServiceSectorsVersionsAndTheEndOfTheArea) {
    card::ServiceSector ss;
    card::InitServiceSector(ss, 0, 0, 0, 0);
    PutSlot(1, ss);
    ss.set_ss_version(204);
    PutSlot(5, ss);
    records::AreaReader reader(*files_, layout_);
    card::ServiceSector buffer;
    bool isSs = true;
    EXPECT_TRUE(reader.ReadSlotServiceSector(0, buffer, &isSs));
    EXPECT_FALSE(isSs);
    EXPECT_TRUE(reader.ReadSlotServiceSector(1, buffer, &isSs));
    EXPECT_TRUE(isSs);
    EXPECT_EQ(reader.AreaFileIndex(), 0);
    EXPECT_EQ(reader.AreaFileSectors(), 1024);
    // A newer recorder's sector is refused, though it is a service sector.
    EXPECT_FALSE(reader.ReadSlotServiceSector(5, buffer, &isSs));
    EXPECT_TRUE(isSs);
    EXPECT_EQ(reader.AreaFileIndex(), 1);
    EXPECT_EQ(reader.AreaFileSectors(), 512);
    // Slots past the last file's end, and files that are not there.
    EXPECT_FALSE(reader.ReadSlotServiceSector(6, buffer, &isSs));
    EXPECT_FALSE(isSs);
    EXPECT_FALSE(reader.ReadSlotServiceSector(9, buffer, &isSs));
    EXPECT_FALSE(reader.OpenAreaFile(-1));
    EXPECT_FALSE(reader.AreaFileOpen());
    // Consecutive reads in one file keep it open.
    records::AreaReader counting(*files_, layout_);
    for (uint32_t slot : {0u, 1u, 2u, 3u, 4u, 5u}) {
        counting.ReadSlotServiceSector(slot, buffer, &isSs);
    }
    EXPECT_EQ(counting.FilesOpened(), 2u);
}

}  // namespace
}  // namespace tarvel::test
