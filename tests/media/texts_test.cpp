#include "media/texts.h"

#include <gtest/gtest.h>

#include "media/media_list.h"

namespace tarvel {
namespace {

TEST(ByteSizeTextTest, UnitsFractionsAndTrailingZeros) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1536, "1.5kB"},
        {1048576, "1MB"},
        {1073741824, "1GB"},
        {1610612736, "1.5GB"},
        {7944011776, "7.398GB"},
        {7784628224, "7.25GB"},
        {2415919104, "2.25GB"},
        {3 * 1048576 + 1, "3MB"},  // the fraction is truncated, not rounded
        {(int64_t{1} << 30) * 256, "256GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteSizeText(c.bytes), c.text) << c.bytes;
    }
}

TEST(VersionTextTest, FromBuildDate) {
    EXPECT_EQ(VersionText("Oct 13 2015"), "5.301");
    EXPECT_EQ(VersionText("Jan  5 2026"), "6.005");
    EXPECT_EQ(VersionText("Dec 31 2024"), "4.383");
}

TEST(MediaLineTest, TextAndParsing) {
    media::MediaProbe p{"/dev/sdb1", 7944011776, media::FatType::Fat32, true};
    const std::string line = media::MediaLineText(p);
    EXPECT_EQ(line, "/dev/sdb1, 7.398GB,  FAT32, formatted");
    EXPECT_TRUE(media::MediaLineIsFat32(line));
    EXPECT_EQ(media::MediaLinePath(line), "/dev/sdb1");

    p = {"/tmp/a, b.img", 1048576, media::FatType::Fat16, false};
    EXPECT_EQ(media::MediaLineText(p), "/tmp/a, b.img, 1MB,  FAT16");
    EXPECT_FALSE(media::MediaLineIsFat32(media::MediaLineText(p)));
    EXPECT_EQ(media::MediaLinePath(media::MediaLineText(p)), "/tmp/a, b.img");
}

}  // namespace
}  // namespace tarvel
