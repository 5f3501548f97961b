#include "card/format_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "media/fat_geometry.h"
#include "media/mounts.h"
#include "media/udisks.h"

namespace tarvel::card {
namespace {

// The descriptor number mkfs.fat finds the medium under.
constexpr int kChildMediumFd = 3;
constexpr char kChildMediumPath[] = "/proc/self/fd/3";

base::Outcome Failed(const std::string& reason) {
    return base::Outcome::Failure(std::string(kFormatFailedText) + "\n" + reason);
}

std::string ProcFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether this process may open the held medium for writing itself (its permissions, not
// those of whoever handed the descriptor over).
bool CanWriteItself(int fd) {
    const int again = ::open(ProcFdPath(fd).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (again < 0) {
        return false;
    }
    ::close(again);
    return true;
}

// Where the held file lives now, for finding the loop devices it backs.
std::string HeldFilePath(int fd) {
    char buffer[4096];
    const ssize_t n = ::readlink(ProcFdPath(fd).c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void TrimEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) {
        s.pop_back();
    }
}

// Runs `program` with `args` and the medium as descriptor 3. False when it failed, with
// *why holding its last word or how it ended.
bool RunMkfs(const std::string& program, const std::vector<std::string>& args, int mediumFd,
             std::string* why) {
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        if (mediumFd == kChildMediumFd) {
            ::fcntl(kChildMediumFd, F_SETFD, 0);
        } else if (::dup2(mediumFd, kChildMediumFd) < 0) {
            ::_exit(126);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            if (said.size() < 64 * 1024) {
                said.append(buffer, static_cast<size_t>(n));
            }
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        *why = program + " could not be started";
        return false;
    }
    // The complaint is the last line that is not mkfs.fat's version banner ("mkfs.fat 4.2
    // (2021-01-31)"): the banner goes to standard output, which reaches the pipe only when the
    // tool exits, after the complaint on its unbuffered standard error.
    std::string line;
    why->clear();
    std::istringstream lines(said);
    while (std::getline(lines, line)) {
        TrimEnd(line);
        const bool banner = line.rfind("mkfs.fat ", 0) == 0 && !line.empty() &&
                            line.back() == ')' && line.find(": ") == std::string::npos;
        if (!line.empty() && !banner) {
            *why = line;
        }
    }
    if (why->empty()) {
        *why = WIFSIGNALED(status) ? "mkfs.fat ended on signal " + std::to_string(WTERMSIG(status))
                                   : "mkfs.fat failed";
    }
    return false;
}

std::string UDisksFailureText(const media::UDisksResult& r) {
    switch (r.outcome) {
        case media::UDisksOutcome::NotAuthorized:
            return "permission refused by polkit" +
                   (r.errorMessage.empty() ? "" : " (" + r.errorMessage + ")");
        case media::UDisksOutcome::Unreachable:
            return "the card may not be written by this user, and UDisks2 is not reachable on "
                   "the system bus to format it";
        case media::UDisksOutcome::UnknownDevice:
            return "the card may not be written by this user, and UDisks2 does not manage it";
        case media::UDisksOutcome::Ok:
        case media::UDisksOutcome::Unsupported:
        case media::UDisksOutcome::Failed:
            break;
    }
    return "UDisks2 could not format it: " + r.errorMessage;
}

// Asks UDisks2 to format the volume: the device itself, or the partition that holds it
// when the held descriptor is the whole card.
std::string FormatThroughUDisks2(const FormatTarget& target) {
    uint64_t device = target.Identity().rdev;
    if (target.DataOffset() != 0) {
        device = media::PartitionDeviceAt(device, target.DataOffset() / media::kSectorSize);
        if (device == 0) {
            return "the card's partition has no device of its own to format";
        }
    }
    const std::string node = media::DeviceNodeOf(device);
    if (node.empty()) {
        return "the card's device node cannot be found";
    }
    const media::UDisksResult r = media::UDisksFormatFat32(node, device);
    return r.outcome == media::UDisksOutcome::Ok ? std::string() : UDisksFailureText(r);
}

// Reads the volume back through the held descriptor: a fresh FAT32 volume, or why not.
std::string CheckFreshFat32(const FormatTarget& target) {
    if (target.Identity().blockDevice) {
        // A partition device has a page cache of its own: what UDisks2 wrote through it may
        // not be in the whole card's cache yet.
        ::fdatasync(target.Fd());
        ::posix_fadvise(target.Fd(), 0, 0, POSIX_FADV_DONTNEED);
    }
    uint8_t sector[media::kSectorSize];
    if (::pread(target.Fd(), sector, sizeof sector, static_cast<off_t>(target.DataOffset())) !=
        static_cast<ssize_t>(sizeof sector)) {
        return "its boot sector cannot be read back";
    }
    const auto boot = media::ParseBootSector(sector);
    if (!boot) {
        return "it holds no FAT volume afterwards";
    }
    const media::VolumeGeometry g = media::ComputeGeometry(*boot);
    if (!g.IsFat32) {
        return "it was formatted, but not as FAT32";
    }
    const uint64_t fat1 = target.DataOffset() + static_cast<uint64_t>(g.Fat1Sector) * 512;
    if (::pread(target.Fd(), sector, sizeof sector, static_cast<off_t>(fat1)) !=
            static_cast<ssize_t>(sizeof sector) ||
        !media::FatSectorShowsEmptyVolume(media::FatType::Fat32, sector)) {
        return "its FAT does not show an empty volume afterwards";
    }
    return {};
}

}  // namespace

std::string FormatCardQuestion(const Card& card) {
    return "Do you really want to format\nthe removable media " + card.DriveText() +
           " ?\nEverything on it will be lost.";
}

FormatTarget::~FormatTarget() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FormatTarget::FormatTarget(FormatTarget&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      identity_(std::move(other.identity_)),
      dataOffset_(other.dataOffset_),
      volumeLength_(other.volumeLength_) {
    other.fd_ = -1;
}

FormatTarget& FormatTarget::operator=(FormatTarget&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        identity_ = std::move(other.identity_);
        dataOffset_ = other.dataOffset_;
        volumeLength_ = other.volumeLength_;
        other.fd_ = -1;
    }
    return *this;
}

FormatTarget FormatTarget::Of(const Card& card, std::string* error) {
    FormatTarget target;
    const media::RawVolume* volume = card.Volume();
    if (card.ImageMode()) {
        *error = "a card image directory is not formatted";
        return target;
    }
    if (!volume || volume->Descriptor() < 0 || !volume->Identity()) {
        *error = card.DriveText() + " is not open";
        return target;
    }
    const int fd = ::fcntl(volume->Descriptor(), F_DUPFD_CLOEXEC, kChildMediumFd + 1);
    if (fd < 0) {
        *error = std::strerror(errno);
        return target;
    }
    target.path_ = card.DriveText();
    target.fd_ = fd;
    target.identity_ = *volume->Identity();
    target.dataOffset_ = volume->DataOffset();
    target.volumeLength_ = volume->VolumeLength();
    return target;
}

std::vector<std::string> MkfsArguments(bool blockDevice, uint64_t dataOffset,
                                       uint64_t volumeLength) {
    std::vector<std::string> args = {"-F", "32"};
    if (blockDevice) {
        // The device was chosen and asked about; mkfs.fat's guess at whether a whole disk
        // may be formatted has nothing to add, and it cannot see the name behind fd 3.
        args.push_back("-I");
    }
    if (dataOffset != 0) {
        args.insert(args.end(), {"--offset", std::to_string(dataOffset / media::kSectorSize)});
    }
    args.push_back(kChildMediumPath);
    if (dataOffset != 0) {
        args.push_back(std::to_string(volumeLength / 1024));
    }
    return args;
}

base::Outcome FormatMedium(const FormatTarget& target, const FormatTools& tools,
                           base::JobControl* control) {
    if (!target.Valid()) {
        return Failed("nothing is held to format");
    }
    if (control && control->StopRequested()) {
        return base::Outcome::Stop();
    }
    const media::MediumChange before = media::CheckMedium(target.Fd(), target.Identity(), true);
    if (before != media::MediumChange::None) {
        return Failed(media::MediumChangeText(before));
    }
    const bool block = target.Identity().blockDevice;
    const bool mayWrite = CanWriteItself(target.Fd());
    std::string why;
    // mkfs.fat for an image file and for a device this process may write; UDisks2 for a
    // device it may not (or where mkfs.fat is missing).
    if (!block || (mayWrite && !tools.mkfs.empty())) {
        if (tools.mkfs.empty()) {
            return Failed("mkfs.fat is not installed");
        }
        if (!mayWrite) {
            return Failed(target.Path() + " may not be written by this user");
        }
        const std::string mountedPath = block ? target.Path() : HeldFilePath(target.Fd());
        if (!media::UnmountAll(mountedPath, block ? target.Identity().rdev : 0)) {
            return Failed(target.Path() + " is in use and cannot be unmounted");
        }
        if (!RunMkfs(tools.mkfs, MkfsArguments(block, target.DataOffset(), target.VolumeLength()),
                     target.Fd(), &why)) {
            return Failed(why);
        }
    } else {
        if (!tools.askUDisks2) {
            return Failed(target.Path() + " may not be written by this user");
        }
        why = FormatThroughUDisks2(target);
        if (!why.empty()) {
            return Failed(why);
        }
    }
    const media::MediumChange after = media::CheckMedium(target.Fd(), target.Identity(), true);
    if (after != media::MediumChange::None) {
        return Failed(media::MediumChangeText(after));
    }
    why = CheckFreshFat32(target);
    return why.empty() ? base::Outcome::Success() : Failed(why);
}

}  // namespace tarvel::card
