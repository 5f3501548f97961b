#include "media/fat_writer.h"

#include <gtest/gtest.h>

#include "media/bytes.h"
#include "media/fat_volume.h"
#include "media/raw_volume.h"
#include "support/fixtures.h"

namespace tarvel::media {
namespace {

constexpr uint64_t kMiB = 1 << 20;

std::string Name11(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04dBIN", i % 10000);
    return name;
}

// Files created our own way must read back through mtools and leave a volume that
// fsck.fat accepts without a remark, whatever the cluster size and the FAT width, also
// when the root directory has to grow (40 entries in 512-byte clusters).
TEST(FatWriter, CreatedFilesAreSoundForTheTools) {
    struct Case {
        test::VolumeSpec params;
        int files;
    };
    for (const Case& c : {Case{{100 * kMiB, 32, 1, 0}, 40}, Case{{64 * kMiB, 16, 4, 0}, 5},
                          Case{{300 * kMiB, 32, 8, 2048}, 3}}) {
        SCOPED_TRACE(std::to_string(c.params.fatBits) + "/" +
                     std::to_string(c.params.clusterSectors));
        test::TempDir dir;
        std::string image = dir / "v.img";
        test::MakeVolume(image, c.params);
        {
            RawVolume::OpenError error;
            auto volume = RawVolume::Open(image, true, &error);
            ASSERT_TRUE(volume);
            auto fat = FatWriter::Attach(*volume);
            ASSERT_TRUE(fat);
            for (int i = 0; i < c.files; ++i) {
                ASSERT_TRUE(fat->CreateRootFile(Name11(i), 1024));
            }
            EXPECT_FALSE(fat->CreateRootFile(Name11(0), 1024));  // no second file of a name
            EXPECT_EQ(volume->SectorsWritten(), 0u);             // staged only
            ASSERT_TRUE(fat->Commit());
        }
        std::string volumeImage = image;
        if (c.params.partitionStart != 0) {
            volumeImage = dir / "part.img";
            test::Run({"dd", "if=" + image, "of=" + volumeImage, "bs=1M", "iflag=skip_bytes",
                       "skip=" + std::to_string(uint64_t{c.params.partitionStart} * 512),
                       "conv=sparse", "status=none"});
        }
        test::RunResult fsck = test::Run({"fsck.fat", "-n", volumeImage});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out;
        EXPECT_EQ(std::count(fsck.out.begin(), fsck.out.end(), '\n'), 2) << fsck.out;
        test::RunResult dirList = test::Run(
            {"mdir", "-b", "-i", test::MtoolsImage(image, c.params.partitionStart), "::"});
        EXPECT_EQ(std::count(dirList.out.begin(), dirList.out.end(), '\n'), c.files) << dirList.out;
        EXPECT_NE(dirList.out.find("FILE0000.BIN"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvel::media
