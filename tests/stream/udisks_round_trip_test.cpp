// A card that only root may open, used by tarvel-cli run as nobody through descriptors
// that a UDisks2 mock hands over: marking, records written by the simulator, the list and
// the conversion.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "mp4/tag_reader.h"
#include "recsim/recsim_test_util.h"
#include "support/udisks2_mock.h"

namespace tarvel {
namespace {

TEST(UDisksRoundTrip, MarkRecordListAndConvertAsAUserWithoutRightsOnTheDevice) {
    const std::string unavailable = test::LoopDevicesUnavailable();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string image = dir / "card.img";
    test::MakeVolume(image, {64ull << 20, 32, 1, 2048});
    test::LoopDevice loop(image);
    if (!loop.Ok()) {
        GTEST_SKIP() << "no loop device";
    }
    struct stat st {};
    ASSERT_EQ(::stat(loop.Path().c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0077, 0u) << "the device must be closed to other users";
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.Ok());
    test::UDisks2Mock mock({true, true, {{"loop", loop.Path()}}});
    ASSERT_TRUE(mock.Ok());

    test::RunResult r = test::RunAsNobody({TARVEL_CLI, "mark", loop.Path(), "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Card marking is done."), std::string::npos) << r.out;

    {
        // The recorder writes the card the way it does in the device (as root here).
        auto recorder = test::OpenRecorder(loop.Path());
        ASSERT_TRUE(recorder);
        recsim::RecordSpec record;
        record.media = recsim::SharedMedia(352, 288);
        record.firstSlot = 3;
        record.slots = 4;
        ASSERT_TRUE(recorder->WriteRecord(record));
    }

    r = test::RunAsNobody({TARVEL_CLI, "list", loop.Path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("0\t", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("\n1\t"), std::string::npos) << r.out;

    const std::string out = dir / "out";
    std::filesystem::create_directory(out);
    ::chmod(out.c_str(), 0777);
    r = test::RunAsNobody({TARVEL_CLI, "convert", loop.Path(), "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string movie = out + "/2015-10-03_09-05-00.mp4";
    EXPECT_EQ(r.out, movie + "\n");
    EXPECT_TRUE(mp4::VerifyMovieTag(movie).ok);
    ASSERT_EQ(::stat(movie.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);

    const std::string calls = mock.Calls();
    EXPECT_NE(calls.find("OpenDevice \"rw\" {}"), std::string::npos) << calls;
    EXPECT_NE(calls.find("OpenDevice \"r\" {}"), std::string::npos) << calls;
}

}  // namespace
}  // namespace tarvel
