// The rescue scan over arbitrary card images (see fuzz_input.h; header: the image's length in
// sectors), and the info probe that points to it. Whatever the bytes, the scan ends, reads
// nothing outside the image, writes nothing, and hands over only records whose slot ends it
// read from the image; their readers stay inside the image too.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "card/card.h"
#include "fuzz_file.h"
#include "fuzz_input.h"
#include "rescue/rescue_scan.h"

using namespace tarvel;

namespace {

// A sequential scan reads every sector; 64 MiB keeps an input well under a second.
constexpr uint64_t kMaxSectors = uint64_t{1} << 17;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

const std::string& ScratchImage() {
    static const std::string path = [] {
        char tmpl[] = "/dev/shm/tarvel-fuzz-rescue-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd < 0) {
            return fuzz::ScratchPath();
        }
        ::close(fd);
        std::atexit([] { std::remove(ScratchImage().c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

// Every sector of the image still holds what the input made.
void CheckUnchanged(int fd, const std::map<uint64_t, fuzz::Sector>& pieces, uint64_t sectors) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != sectors * 512) {
        Fail("the image grew or shrank");
    }
    fuzz::Sector s;
    const fuzz::Sector zero{};
    const off_t end = static_cast<off_t>(sectors * 512);
    for (off_t at = 0; at < end;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0 || data >= end) {
            break;
        }
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        hole = hole < 0 || hole > end ? end : hole;
        for (uint64_t sector = static_cast<uint64_t>(data) / 512;
             sector < static_cast<uint64_t>(hole + 511) / 512; ++sector) {
            if (::pread(fd, s.data(), 512, static_cast<off_t>(sector * 512)) != 512) {
                Fail("the image cannot be read back");
            }
            auto it = pieces.find(sector);
            if (s != (it == pieces.end() ? zero : it->second)) {
                Fail("the rescue changed the image");
            }
        }
        at = hole;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    const uint64_t sectors = std::clamp<uint64_t>(in.U32(), 1, kMaxSectors);
    const auto pieces = in.Pieces(sectors);
    const std::string& path = ScratchImage();
    const int fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) {
        Fail("the scratch image cannot be made");
    }
    for (const auto& [sector, bytes] : pieces) {
        if (::pwrite(fd, bytes.data(), 512, static_cast<off_t>(sector * 512)) != 512) {
            Fail("the scratch image cannot be written");
        }
    }

    media::DeviceOpenFailure failure;
    auto device = rescue::RescueDevice::Open(path, media::DeviceAccess::DirectOnly, &failure);
    if (!device) {
        Fail("the scratch image cannot be opened");
    }
    const base::Result<rescue::RescueResult> result =
        rescue::ScanCard(*device, rescue::ScanMode::Auto, nullptr);
    if (result.outcome.IsFailed() != !result.value) {
        Fail("a result without a value, or a failure with one");
    }
    if (result.value) {
        const rescue::RescueResult& r = *result.value;
        for (const rescue::FoundRecord& found : r.records) {
            const rescue::FoundRing& ring = r.rings.at(found.ring);
            const auto slots = static_cast<int32_t>(ring.slotCount);
            if (found.record.bss_index < 0 || found.record.bss_index >= slots ||
                found.record.ess_index < 0 || found.record.ess_index >= slots ||
                found.record.ringSlots != slots || !found.record.bss.HasSignature() ||
                !found.record.ess.HasSignature()) {
                Fail("a record that lies outside its ring or was never read");
            }
            const uint64_t lastSector = rescue::RecordCardSector(r, found) + 255;
            if (lastSector >= sectors) {
                Fail("a record's slot end lies outside the image");
            }
            // Its readers stay inside the image: the first and the last sector of the ring.
            auto reader = rescue::RingAreaReader(device, ring);
            uint8_t sector[512];
            reader->ReadAreaSector(static_cast<uint32_t>(found.record.bss_index) * 256, sector);
            reader->ReadAreaSector(ring.slotCount * 256 - 1, sector);
        }
    }
    device.reset();

    // The info probe through the card's own opening.
    {
        card::Card c(path, false);
        c.OpenCardVolume();
        rescue::RecordsOutsideMarking(c);
    }
    CheckUnchanged(fd, pieces, sectors);
    ::close(fd);
    return 0;
}
