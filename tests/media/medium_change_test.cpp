// A medium that changes under an open volume: an image file cut, emptied, deleted or put
// in another's place, a device that changes its size. No write reaches it, and no write
// ever makes an image file longer.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "media/medium_identity.h"
#include "media/raw_volume.h"
#include "media/sector_io.h"
#include "support/fixtures.h"
#include "support/udisks2_mock.h"

namespace tarvel::media {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1 << 20;

std::string MakeFile(const std::string& path) {
    std::ofstream(path).close();
    return path;
}

std::unique_ptr<RawVolume> OpenWritable(const std::string& path) {
    RawVolume::OpenError error;
    auto v = RawVolume::Open(path, true, &error);
    EXPECT_NE(v, nullptr) << path << ": " << OpenErrorText(error);
    return v;
}

TEST(MediumChange, WritesReachOnlyTheImageFileThatWasOpened) {
    struct Case {
        const char* what;
        std::function<void(const std::string& image, const std::string& other)> change;
        int error;  // what a write then fails with; 0: it goes to the opened file
        uint64_t sizeAfter;
    };
    const Case cases[] = {
        {"nothing changed", [](const std::string&, const std::string&) {}, 0, 64 * kMiB},
        {"cut to 0 bytes",
         [](const std::string& image, const std::string&) { fs::resize_file(image, 0); }, ESTALE,
         0},
        {"cut to 1 MiB",
         [](const std::string& image, const std::string&) { fs::resize_file(image, kMiB); }, ESTALE,
         kMiB},
        {"deleted", [](const std::string& image, const std::string&) { fs::remove(image); }, ESTALE,
         0},
        // Moved away and a link to another file put under its name: the opened file is
        // still the one written.
        {"replaced by a link",
         [](const std::string& image, const std::string& other) {
             fs::rename(image, image + ".moved");
             fs::create_symlink(other, image);
         },
         0, 64 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string image = dir / "card.img";
        const std::string other = dir / "other.img";
        test::MakeVolume(image, {64 * kMiB, 32});
        test::MakeVolume(other, {64 * kMiB, 32});
        const std::string otherBefore = test::FileDigest(other);
        auto volume = OpenWritable(image);
        ASSERT_TRUE(volume);
        const uint64_t sector = volume->SectorCount() - 1;
        c.change(image, other);

        const std::vector<uint8_t> bytes(512, 0xA5);
        EXPECT_EQ(volume->WriteSector(sector, bytes.data()), c.error);
        EXPECT_EQ(volume->VerifyMedium(), c.error);
        EXPECT_EQ(test::FileDigest(other), otherBefore);
        const std::string opened = fs::exists(image + ".moved") ? image + ".moved" : image;
        if (fs::exists(opened)) {
            EXPECT_EQ(fs::file_size(opened), c.sizeAfter);
        }
        if (c.error == 0) {
            EXPECT_EQ(test::ReadBytes(opened, sector * 512, 512), bytes);
        } else if (fs::exists(opened)) {
            // Grown back to its old size it is still not taken for the medium it was.
            fs::resize_file(opened, 64 * kMiB);
            EXPECT_EQ(volume->WriteSector(sector, bytes.data()), c.error);
            EXPECT_EQ(test::ReadBytes(opened, sector * 512, 512), std::vector<uint8_t>(512, 0));
        }
    }
}

TEST(MediumChange, ARawWriteNeverExtendsAnImageFile) {
    test::TempDir dir;
    const std::string path = dir / "small.img";
    fs::resize_file(MakeFile(path), 4096);
    int error = 0;
    auto io = FileSectorIo::Open(path, true, &error);
    ASSERT_TRUE(io) << error;
    const std::vector<uint8_t> sector(512, 1);
    EXPECT_EQ(io->WriteAt(4096 - 512, sector.data(), 512), 0);
    EXPECT_EQ(io->WriteAt(4096, sector.data(), 512), ENOSPC);
    EXPECT_EQ(io->WriteAt(4096 - 256, sector.data(), 512), ENOSPC);
    EXPECT_EQ(io->WriteAt(UINT64_MAX - 100, sector.data(), 512), ENOSPC);
    EXPECT_EQ(fs::file_size(path), 4096u);
}

TEST(MediumChange, IdentityTellsTheSameFileFromAnother) {
    test::TempDir dir;
    const std::string a = dir / "a.img";
    const std::string b = dir / "b.img";
    fs::resize_file(MakeFile(a), 1024);
    fs::resize_file(MakeFile(b), 1024);
    auto identify = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        MediumIdentity id;
        EXPECT_EQ(IdentifyMedium(fd, true, &id), 0);
        ::close(fd);
        return id;
    };
    const MediumIdentity first = identify(a);
    EXPECT_FALSE(first.blockDevice);
    EXPECT_EQ(first.size, 1024u);
    EXPECT_TRUE(SameMedium(first, identify(a)));
    EXPECT_FALSE(SameMedium(first, identify(b)));
    fs::remove(a);
    fs::create_symlink(b, a);
    EXPECT_FALSE(SameMedium(first, identify(a)));
}

TEST(MediumChange, ADeviceThatChangesItsSizeIsNotWritten) {
    const std::string why = test::LoopDevicesUnavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    test::TempDir dir;
    const std::string image = dir / "card.img";
    test::MakeVolume(image, {64 * kMiB, 32});
    test::LoopDevice loop(image);
    if (!loop.Ok()) {
        GTEST_SKIP() << "no loop device";
    }
    auto volume = OpenWritable(loop.Path());
    ASSERT_TRUE(volume);
    ASSERT_TRUE(volume->Identity());
    EXPECT_TRUE(volume->Identity()->blockDevice);
    EXPECT_EQ(volume->Identity()->size, 64 * kMiB);
    EXPECT_EQ(volume->VerifyMedium(), 0);

    // The medium grows behind the open descriptor (as when another card is read).
    fs::resize_file(image, 96 * kMiB);
    ASSERT_EQ(test::Run({"losetup", "--set-capacity", loop.Path()}).exitCode, 0);
    const auto before = test::ReadBytes(image, 100000 * 512, 512);
    const std::vector<uint8_t> bytes(512, 0x5A);
    EXPECT_EQ(volume->WriteSector(100000, bytes.data()), ESTALE);
    EXPECT_EQ(volume->VerifyMedium(), ESTALE);
    EXPECT_EQ(test::ReadBytes(image, 100000 * 512, 512), before);
}

}  // namespace
}  // namespace tarvel::media
