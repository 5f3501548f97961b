// Device access without root: the UDisks2 client against a mock daemon on a private bus,
// the door's sorting of failures, and (as root, with loop devices) tarvel-cli run as
// nobody on a device it may not open itself.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "media/device_access.h"
#include "media/media_list.h"
#include "media/udisks.h"
#include "support/fixtures.h"
#include "support/udisks2_mock.h"

namespace tarvel {
namespace {

using media::UDisksOutcome;

constexpr uint64_t kMiB = 1 << 20;
constexpr char kCardDevice[] = "/dev/tarvel-test-card";

#define SKIP_UNLESS(reason)               \
    do {                                  \
        const std::string why = (reason); \
        if (!why.empty()) {               \
            GTEST_SKIP() << why;          \
        }                                 \
    } while (0)

// A file with a known first sector, standing in for a device the mock opens.
std::string MakePatternFile(const test::TempDir& dir) {
    std::string path = dir / "card.img";
    std::ofstream(path).close();
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    test::WriteBytes(path, 0, bytes);
    return path;
}

TEST(UDisksClient, OpensReadsAndWritesThroughDescriptorsFromTheDaemon) {
    SKIP_UNLESS(test::DbusMockUnavailable());
    test::TempDir dir;
    const std::string file = MakePatternFile(dir);
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.Ok());
    test::UDisks2Mock mock({true, true, {{"card0", kCardDevice, file}}});
    ASSERT_TRUE(mock.Ok());
    EXPECT_TRUE(media::UDisksReachable());

    media::UDisksResult result;
    int fd = media::UDisksOpenDevice(kCardDevice, true, &result);
    ASSERT_GE(fd, 0) << result.errorName << ": " << result.errorMessage;
    EXPECT_EQ(result.outcome, UDisksOutcome::Ok);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    uint8_t sector[512];
    ASSERT_EQ(::pread(fd, sector, sizeof sector, 512), 512);
    EXPECT_EQ(sector[1], static_cast<uint8_t>(513 * 7));
    const uint8_t mark[4] = {'T', 'R', 'V', 'L'};
    ASSERT_EQ(::pwrite(fd, mark, sizeof mark, 1024), 4);
    ::close(fd);
    EXPECT_EQ(test::ReadBytes(file, 1024, 4), std::vector<uint8_t>(mark, mark + 4));

    fd = media::UDisksOpenDevice(kCardDevice, false, &result);
    ASSERT_GE(fd, 0) << result.errorMessage;
    EXPECT_EQ(::pwrite(fd, mark, sizeof mark, 0), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
    EXPECT_EQ(mock.Calls(),
              "ResolveDevice {\"path\": \"/dev/tarvel-test-card\"} {}\nOpenDevice \"rw\" {}\n"
              "ResolveDevice {\"path\": \"/dev/tarvel-test-card\"} {}\nOpenDevice \"r\" {}\n");
}

TEST(UDisksClient, RefusalsUnknownDevicesAndAMissingDaemonAreToldApart) {
    SKIP_UNLESS(test::DbusMockUnavailable());
    test::TempDir dir;
    const std::string file = MakePatternFile(dir);
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.Ok());
    {
        // No UDisks2 on the bus at all.
        EXPECT_FALSE(media::UDisksReachable());
        media::UDisksResult result;
        EXPECT_EQ(media::UDisksOpenDevice(kCardDevice, true, &result), -1);
        EXPECT_EQ(result.outcome, UDisksOutcome::Unreachable);
    }
    test::MockBlock refused{"card0", kCardDevice, file, false};
    refused.mountPoint = dir / "never-mounted";
    refused.authorizeUnmount = false;
    test::UDisks2Mock mock({true, true, {refused}});
    ASSERT_TRUE(mock.Ok());

    media::UDisksResult result;
    EXPECT_EQ(media::UDisksOpenDevice(kCardDevice, true, &result), -1);
    EXPECT_EQ(result.outcome, UDisksOutcome::NotAuthorized);
    EXPECT_EQ(result.errorName, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain");
    EXPECT_EQ(result.errorMessage, "Not authorized to perform operation");

    EXPECT_EQ(media::UDisksUnmount(kCardDevice).outcome, UDisksOutcome::NotAuthorized);

    EXPECT_EQ(media::UDisksOpenDevice("/dev/tarvel-no-such-card", false, &result), -1);
    EXPECT_EQ(result.outcome, UDisksOutcome::UnknownDevice);

    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir / "no-bus").c_str(), 1);
    EXPECT_EQ(media::UDisksOpenDevice(kCardDevice, false, &result), -1);
    EXPECT_EQ(result.outcome, UDisksOutcome::Unreachable);
    EXPECT_FALSE(media::UDisksReachable());
}

TEST(UDisksClient, AnOlderDaemonIsFoundByObjectNameAndServesReadOnlyOpens) {
    SKIP_UNLESS(test::DbusMockUnavailable());
    EXPECT_EQ(media::UDisksBlockObjectPath("dm-0"),
              "/org/freedesktop/UDisks2/block_devices/dm_2d0");
    EXPECT_EQ(media::UDisksBlockObjectPath("mmcblk0p1"),
              "/org/freedesktop/UDisks2/block_devices/mmcblk0p1");

    test::TempDir dir;
    const std::string file = MakePatternFile(dir);
    const std::string node = std::filesystem::canonical(file).string();
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.Ok());
    // Neither ResolveDevice nor OpenDevice: the object bears the escaped kernel name.
    test::UDisks2Mock mock({false, false, {{"card_2eimg", node, file}}});
    ASSERT_TRUE(mock.Ok());

    media::UDisksResult result;
    int fd = media::UDisksOpenDevice(node, false, &result);
    ASSERT_GE(fd, 0) << result.errorName << ": " << result.errorMessage;
    uint8_t byte = 0;
    EXPECT_EQ(::pread(fd, &byte, 1, 3), 1);
    EXPECT_EQ(byte, 21);
    ::close(fd);
    // OpenForRestore's descriptor is write-only: no use for a volume that must be read.
    EXPECT_EQ(media::UDisksOpenDevice(node, true, &result), -1);
    EXPECT_EQ(result.outcome, UDisksOutcome::Unsupported);
    EXPECT_NE(mock.Calls().find("OpenForBackup {}"), std::string::npos) << mock.Calls();
    EXPECT_EQ(mock.Calls().find("OpenForRestore"), std::string::npos) << mock.Calls();
}

TEST(UDisksClient, FormatsAsFat32AndTellsARefusalAndAFailedJobApart) {
    SKIP_UNLESS(test::DbusMockUnavailable());
    test::TempDir dir;
    // 64 MiB: mkfs.fat alone would choose FAT16 here; FAT32 only comes of the -F 32 asked for.
    struct Case {
        const char* label;
        bool authorize;
        bool fails;
        uint64_t deviceNumber;  // what the caller checked; the mock's file has number 0
        UDisksOutcome outcome;
        bool formatCalled;
    };
    const Case cases[] = {
        {"formatted", true, false, 0, UDisksOutcome::Ok, true},
        {"polkit refuses", false, false, 0, UDisksOutcome::NotAuthorized, true},
        {"the daemon's job fails", true, true, 0, UDisksOutcome::Failed, true},
        {"another device than the one checked", true, false, 0x0801, UDisksOutcome::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string image = dir / "card.img";
        test::MakeVolume(image, {64 * kMiB, 16});
        test::PutFile(image, 0, "NOTES.TXT", 4096);
        const std::string before = test::FileDigest(image);
        test::PrivateSystemBus bus;
        ASSERT_TRUE(bus.Ok());
        test::MockBlock block{"card0", kCardDevice, image};
        block.authorizeFormat = c.authorize;
        block.formatFails = c.fails;
        test::UDisks2Mock mock({true, true, {block}});
        ASSERT_TRUE(mock.Ok());

        const media::UDisksResult r = media::UDisksFormatFat32(kCardDevice, c.deviceNumber);
        EXPECT_EQ(r.outcome, c.outcome) << r.errorName << ": " << r.errorMessage;
        EXPECT_EQ(mock.Calls().find("Format \"vfat\"") != std::string::npos, c.formatCalled)
            << mock.Calls();
        if (c.outcome == UDisksOutcome::Ok) {
            const std::string calls = mock.Calls();
            for (const char* option : {"\"tear-down\": True", "\"label\": \"\"", "\"mkfs-args\""}) {
                EXPECT_NE(calls.find(option), std::string::npos) << option << " in " << calls;
            }
            const test::RunResult fsck = test::Run({"fsck.fat", "-n", image});
            EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
            EXPECT_EQ(test::ReadBytes(image, 82, 5),
                      (std::vector<uint8_t>{'F', 'A', 'T', '3', '2'}));
            EXPECT_EQ(test::Run({"mdir", "-b", "-i", image, "::"}).out.find("NOTES"),
                      std::string::npos);
        } else {
            EXPECT_EQ(test::FileDigest(image), before);
            EXPECT_FALSE(r.errorMessage.empty());
        }
    }
}

TEST(DeviceAccess, TheDoorRefusesWhatIsNoVolumeAndNamesWhoRefused) {
    test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        media::DeviceRefusal refusal;
        int sysError;
    };
    const Case cases[] = {
        {dir / "missing", media::DeviceRefusal::Gone, ENOENT},
        {dir.path(), media::DeviceRefusal::Other, EISDIR},
        {fifo, media::DeviceRefusal::Other, ENODEV},  // refused without waiting for a writer
        {"/dev/null", media::DeviceRefusal::Other, ENODEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        media::DeviceOpenFailure failure;
        EXPECT_EQ(
            media::OpenVolumeDescriptor(c.path, true, media::DeviceAccess::AskUDisks2, &failure),
            -1);
        EXPECT_EQ(failure.refusal, c.refusal);
        EXPECT_EQ(failure.sysError, c.sysError);
    }

    EXPECT_EQ(media::DeviceOpenFailureText({media::DeviceRefusal::Kernel, EACCES,
                                            "UDisks2 is not reachable on the system bus to ask "
                                            "for it"}),
              "permission refused by the kernel (Permission denied); UDisks2 is not reachable on "
              "the system bus to ask for it");
    EXPECT_EQ(media::DeviceOpenFailureText(
                  {media::DeviceRefusal::Polkit, EACCES, "Not authorized to perform operation"}),
              "permission refused by polkit (Not authorized to perform operation)");
    EXPECT_EQ(media::DeviceOpenFailureText({media::DeviceRefusal::Gone, ENXIO, ""}),
              "the device is gone (No such device or address)");
}

TEST(MediaList, ADeviceTheUserMayNotReadIsListedFromUdev) {
    struct Case {
        media::RemovableDevice device;
        const char* line;  // nullptr: left out
    };
    const Case cases[] = {
        {{"/dev/sdb1", 7943815168ull, "vfat", "FAT32"}, "/dev/sdb1, 7.398GB,  FAT32"},
        {{"/dev/sdc", 1000000000ull, "vfat", "FAT16"}, "/dev/sdc, 953.674MB,  FAT16"},
        {{"/dev/sdd1", 1ull << 30, "ext4", "1.0"}, nullptr},
        {{"/dev/sde", 1ull << 30, "", ""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.path);
        auto probe = media::ProbeFromUdev(c.device);
        ASSERT_EQ(probe.has_value(), c.line != nullptr);
        if (probe) {
            EXPECT_EQ(media::MediaLineText(*probe), c.line);
        }
    }
}

// --- As root: a loop device that only root may open, tarvel-cli run as nobody. ---

// A card image: the FAT32 card in partition 1 at sector 2048, and with `extraMiB` a second
// partition after it for a filesystem the kernel can mount here.
std::string MakeCardWithSecondPartition(const test::TempDir& dir, bool marked, uint64_t extraMiB) {
    const std::string image = dir / "card.img";
    test::MakeVolume(image, {64 * kMiB, 32, 1, 2048});
    if (marked) {
        test::PutCardFiles(image, 2048, {16 * kMiB, 16 * kMiB});
    }
    if (extraMiB) {
        std::filesystem::resize_file(image, std::filesystem::file_size(image) + extraMiB * kMiB);
        EXPECT_EQ(test::Run({"sfdisk", "--quiet", "--append", image}, "type=83\n").exitCode, 0);
    }
    return image;
}

class UDisksDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS(test::LoopDevicesUnavailable());
        ::chmod(dir_.path().c_str(), 0755);
    }
    test::TempDir dir_;
};

TEST_F(UDisksDevice, CliOpensACardItMayNotOpenItselfAndSaysWhoRefused) {
    const std::string image = MakeCardWithSecondPartition(dir_, true, 0);
    test::LoopDevice loop(image);
    if (!loop.Ok()) {
        GTEST_SKIP() << "no loop device";
    }
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.Ok());

    test::RunResult r = test::RunAsNobody({TARVEL_CLI, "info", loop.Path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "tarvel-cli: " + loop.Path() +
                         ": cannot open: permission refused by the kernel (Permission denied); "
                         "UDisks2 is not reachable on the system bus to ask for it\n");
    {
        test::UDisks2Mock mock({true, true, {{"loop", loop.Path(), "", false}}});
        ASSERT_TRUE(mock.Ok());
        r = test::RunAsNobody({TARVEL_CLI, "info", loop.Path()});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "tarvel-cli: " + loop.Path() +
                             ": cannot open: permission refused by polkit (Not authorized to "
                             "perform operation)\n");
    }
    test::UDisks2Mock mock({true, true, {{"loop", loop.Path()}}});
    ASSERT_TRUE(mock.Ok());
    r = test::RunAsNobody({TARVEL_CLI, "info", loop.Path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Removable media " + loop.Path() + " is marked out."), std::string::npos)
        << r.out;
    EXPECT_NE(mock.Calls().find("OpenDevice \"rw\" {}"), std::string::npos) << mock.Calls();
    // A link to the device (as under /dev/disk/by-id) is asked for by the device's own node.
    const std::string link = dir_ / "card-link";
    std::filesystem::create_symlink(loop.Path(), link);
    r = test::RunAsNobody({TARVEL_CLI, "info", link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// IsUserAdmin's answer in a child process that has become nobody.
bool IsUserAdminAsNobody() {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        ::_exit(media::IsUserAdmin() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(UDisksDevice, IsUserAdminNeedsDirectAccessOrAReachableUDisks2) {
    EXPECT_TRUE(media::IsUserAdmin());  // root
    for (const std::string& device : media::RemovableBlockDevices()) {
        struct stat st {};
        if (::stat(device.c_str(), &st) == 0 && (st.st_mode & 0006) == 0006) {
            GTEST_SKIP() << device << " is open to everyone here";
        }
    }
    test::PrivateSystemBus bus;
    ASSERT_TRUE(bus.Ok());
    EXPECT_FALSE(IsUserAdminAsNobody());
    test::UDisks2Mock mock({true, true, {}});
    ASSERT_TRUE(mock.Ok());
    EXPECT_TRUE(IsUserAdminAsNobody());
}

TEST_F(UDisksDevice, AMountIsTakenDownThroughUDisks2OrTheWriteFailsWithNothingWritten) {
    struct Case {
        const char* label;
        bool allowUnmount;
        bool marked;  // the card holds its files, and the command writes the service sector
        std::vector<std::string> command;
        int exitCode;
        const char* message;  // expected in stdout (success) or stderr (failure)
    };
    const Case cases[] = {
        {"marking, unmount refused",
         false,
         false,
         {"mark"},
         1,
         "An error occured during the card marking process!"},
        {"clearing, unmount refused",
         false,
         true,
         {"clear"},
         1,
         "An error has occurred during attempt to clear the card!"},
        {"marking, unmount allowed", true, false, {"mark"}, 0, "Card marking is done."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const std::string image = MakeCardWithSecondPartition(dir, c.marked, 8);
        test::LoopDevice loop(image);
        if (!loop.Ok()) {
            GTEST_SKIP() << "no loop device";
        }
        if (test::Run({"mkfs.ext2", "-V"}).exitCode != 0) {
            GTEST_SKIP() << "mkfs.ext2 (e2fsprogs) is not installed";
        }
        const std::string part2 = loop.Partition(2);
        ASSERT_EQ(test::Run({"mkfs.ext2", "-q", part2}).exitCode, 0);
        const std::string mnt = dir / "mnt";
        std::filesystem::create_directory(mnt);
        test::ScopedMount mount(part2, mnt, "ext2");
        if (!mount.Ok()) {
            GTEST_SKIP() << "cannot mount ext2 here";
        }
        const auto before = test::ReadBytes(image, 2048 * 512, 64 * kMiB);

        test::PrivateSystemBus bus;
        ASSERT_TRUE(bus.Ok());
        test::MockBlock disk{"loop", loop.Path()};
        test::MockBlock fs{"loopp2", part2};
        fs.mountPoint = mnt;
        fs.authorizeUnmount = c.allowUnmount;
        test::UDisks2Mock mock({true, true, {disk, fs}});
        ASSERT_TRUE(mock.Ok());

        std::vector<std::string> argv = {TARVEL_CLI};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        argv.insert(argv.end(), {loop.Path(), "--yes"});
        test::RunResult r = test::RunAsNobody(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.message), std::string::npos)
            << r.out << r.err;
        EXPECT_NE(mock.Calls().find("Unmount {}"), std::string::npos) << mock.Calls();
        EXPECT_EQ(mount.Mounted(), !c.allowUnmount);
        if (!c.allowUnmount) {
            EXPECT_TRUE(test::ReadBytes(image, 2048 * 512, 64 * kMiB) == before);
        }
    }
}

}  // namespace
}  // namespace tarvel
