// Arbitrary volume images through the card's whole opening path: boot sector, geometry,
// directory search, our FAT access and the area files. The input describes a sparse image
// (see fuzz_input.h, header: the image's length in sectors). Whatever the bytes, nothing may
// be read out of bounds, no walk may run away, and the service sector writes of "Clear card"
// and the records recovery may change nothing but the two info sectors, which must lie in
// the data region.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "card/card.h"
#include "card/ring_commands.h"
#include "fuzz_file.h"
#include "fuzz_input.h"
#include "media/fat_volume.h"
#include "records/rec_list_load.h"

using namespace tarvel;

namespace {

constexpr uint64_t kMaxSectors = uint64_t{1} << 21;  // 1 GiB, sparse

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Every sector of the image equals what the input made, except `allowed`.
void CheckOnlyInfoSectorsChanged(int fd, const std::map<uint64_t, fuzz::Sector>& pieces,
                                 uint64_t sectors, uint64_t allowed0, uint64_t allowed1) {
    fuzz::Sector s;
    const fuzz::Sector zero{};
    off_t at = 0;
    const off_t end = static_cast<off_t>(sectors * 512);
    while (at < end) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0 || data >= end) {
            break;
        }
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > end) {
            hole = end;
        }
        for (uint64_t sector = static_cast<uint64_t>(data) / 512;
             sector < static_cast<uint64_t>(hole + 511) / 512; ++sector) {
            if (::pread(fd, s.data(), 512, static_cast<off_t>(sector * 512)) != 512) {
                Fail("the image cannot be read back");
            }
            auto it = pieces.find(sector);
            const fuzz::Sector& want = it == pieces.end() ? zero : it->second;
            if (s != want && sector != allowed0 && sector != allowed1) {
                std::fprintf(stderr, "sector %llu changed\n",
                             static_cast<unsigned long long>(sector));
                Fail("a write outside the info sectors");
            }
        }
        at = hole;
    }
}

// The image on a memory file system where there is one: the clearing's flush would
// otherwise wait for a disk on every input.
const std::string& ScratchImage() {
    static const std::string path = [] {
        char tmpl[] = "/dev/shm/tarvel-fuzz-volume-XXXXXX";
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

    // The FAT access on its own, as the marking and the card's files use it.
    {
        media::RawVolume::OpenError error;
        auto volume = media::RawVolume::Open(path, false, &error);
        if (volume) {
            if (auto fat = media::FatVolume::Attach(*volume)) {
                for (const char* name : {"HC00INFOHCF", "HCPT0000HCF", "HCPT0001HCF"}) {
                    auto entry = fat->FindRootFile(name);
                    if (!entry) {
                        continue;
                    }
                    auto extents = fat->FileExtents(entry->FirstCluster(fat->Geometry().IsFat32),
                                                    entry->FileSize());
                    if (extents) {
                        media::FatFileReader reader(*fat, *extents, entry->FileSize());
                        uint8_t buffer[1024];
                        reader.Read(0, buffer, std::min<uint64_t>(sizeof buffer, reader.Size()));
                        if (reader.Size() > 4096) {
                            reader.Read(reader.Size() - 1000, buffer, 1000);
                        }
                    }
                }
            }
        }
    }

    card::Card card(path, false);
    card.OpenCardVolume();
    if (card.State().MarkedOut) {
        records::LoadRecordList(card);
    }
    // Where the card says its info sectors are, before anything is written.
    const uint32_t info0 = card.State().Info0Sector;
    const uint32_t info1 = card.State().Info1Sector;
    const int64_t firstData = card.Geometry().FirstDataSector;
    const uint64_t volumeSectors = card.VolumeLength() / 512;
    const uint64_t offset = card.PartitionStart();
    const bool cleared = card::ClearCard(card).Ok();
    if (cleared) {
        for (uint32_t s : {info0, info1}) {
            if (static_cast<int64_t>(s) < firstData || s >= volumeSectors) {
                Fail("an info sector outside the data region was written");
            }
        }
    }
    CheckOnlyInfoSectorsChanged(fd, pieces, sectors, info0 + offset, info1 + offset);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != sectors * 512) {
        Fail("the image grew or shrank");
    }
    ::close(fd);
    return 0;
}
