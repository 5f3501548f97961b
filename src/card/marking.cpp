#include "card/marking.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/bytes.h"
#include "media/fat_volume.h"
#include "media/mounts.h"
#include "media/texts.h"

namespace tarvel::card {
namespace {

constexpr uint32_t kPlaceholderBytes = 1024;

std::atomic<bool> gAccessDeniedSeen{false};
std::atomic<bool> gVolumeDismounted{false};

uint64_t DeviceNumberOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        return st.st_rdev;
    }
    return 0;
}

class SystemMounts final : public MountControl {
  public:
    bool Mounted(media::RawVolume& volume) override {
        return !media::MountPointsOf(volume.Path(), DeviceNumberOf(volume.Path())).empty();
    }
    bool Dismount(media::RawVolume& volume) override {
        return media::UnmountAll(volume.Path(), DeviceNumberOf(volume.Path()));
    }
};

SystemMounts gSystemMounts;
std::atomic<MountControl*> gMountControl{&gSystemMounts};

// The 12 bytes of an area file's entry: its 8.3 name and the archive attribute alone.
bool IsAreaEntry(const uint8_t* entry, int32_t index) {
    char expected[24];
    std::snprintf(expected, sizeof expected, "HCPT%04dHCF ", static_cast<int>(index % 10000));
    return std::memcmp(entry, expected, 12) == 0;
}

// Why the FAT32 root directory's chain cannot be trusted, or "" when every cluster of it
// is a data cluster whose FAT entry is taken and the chain ends without looping.
std::string RootChainProblem(media::FatWriter& fat) {
    const media::VolumeGeometry& g = fat.Geometry();
    uint32_t cluster = g.boot.BPB_RootClus;
    // A directory holds at most 65536 entries of 32 bytes: a longer chain loops.
    const int64_t longest = std::min<int64_t>(g.ClusterCount, (65536 * 32) / g.ClusterBytes() + 1);
    for (int64_t visited = 0;; ++visited) {
        if (cluster < 2 || cluster >= g.ClusterLimit()) {
            return "the root directory's cluster " + std::to_string(cluster) +
                   " is no data cluster";
        }
        if (visited >= longest) {
            return "the root directory's cluster chain loops";
        }
        auto next = fat.Entry(cluster);
        if (!next) {
            return "the FAT cannot be read";
        }
        if (*next == 0) {
            return "the root directory's cluster " + std::to_string(cluster) +
                   " is free in the FAT";
        }
        if (fat.IsEndOfChain(*next)) {
            return "";
        }
        cluster = *next;
    }
}

}  // namespace

bool CreatePlaceholderFile(media::FatWriter& fat, const std::string& name) {
    std::string name11 = media::ShortName(name);
    return !name11.empty() && fat.CreateRootFile(name11, kPlaceholderBytes);
}

bool AccessDeniedSeen() {
    return gAccessDeniedSeen.load();
}

bool VolumeDismounted() {
    return gVolumeDismounted.load();
}

bool VolumeSectorWriter::WriteVolumeSector(const uint8_t* buffer, int64_t sector, bool finish) {
    // Reloading the medium has no counterpart here; pushing the writes down takes its place.
    auto reload = [this] { return volume_.Flush() == 0; };
    if (sector < 0) {
        return gVolumeDismounted && finish ? reload() : true;
    }
    MountControl& mounts = *gMountControl.load();
    if (!gAccessDeniedSeen) {
        // Only a mounted volume refuses our writes, and it is mounted before our first
        // write or not at all: the probe is made once.
        if (!mountProbed_) {
            mountProbed_ = true;
            if (mounts.Mounted(volume_)) {
                gAccessDeniedSeen = true;
            }
        }
        if (!gAccessDeniedSeen) {
            return volume_.WriteSector(static_cast<uint64_t>(sector), buffer) == 0;
        }
    }
    bool ok = true;
    if (!gVolumeDismounted) {
        ok = mounts.Dismount(volume_);
        gVolumeDismounted = true;
    }
    ok = volume_.WriteSector(static_cast<uint64_t>(sector), buffer) == 0 && ok;
    if (finish) {
        ok = reload() && ok;
    }
    return ok;
}

CardMarkingTh::CardMarkingTh(media::RawVolume& volume, const MarkingPlan& plan,
                             base::Job::EndHandler onEnd)
    : volume_(volume),
      plan_(plan),
      writer_(volume),
      job_(
          "CardMarkingTh", [this](base::JobControl& control) { return Execute(control); },
          std::move(onEnd)) {}

base::Outcome CardMarkingTh::Fail(std::string reason) {
    return base::Outcome::Failure(kMarkingErrorText, 0, std::move(reason));
}

void CardMarkingTh::Finish() {
    writer_.WriteVolumeSector(nullptr, -1, true);
}

bool CardMarkingTh::WriteClusterChain(uint32_t firstCluster, int64_t size) {
    const media::VolumeGeometry& g = fat_->Geometry();
    if (g.IsFat12) {
        return false;
    }
    auto fail = [this](std::string reason) {
        Finish();
        reason_ = std::move(reason);
        return false;
    };
    const uint32_t width = g.IsFat32 ? 4 : 2;
    const uint64_t p1 = uint64_t{firstCluster} * width;
    auto index = static_cast<int64_t>(p1 / media::kSectorSize);
    uint32_t k = static_cast<uint32_t>(p1 % media::kSectorSize);
    uint8_t* buffer = fat_->FatSector(index);
    if (!buffer) {
        return fail("a FAT sector cannot be read");
    }
    uint64_t n = static_cast<uint64_t>(size) / media::kSectorSize / g.SecPerClus();
    uint32_t next = firstCluster;
    while (n > 0) {
        --n;
        ++next;
        const uint32_t value = n == 0 ? fat_->EndOfChainMark() : next;
        if (g.IsFat32) {
            PutLe32(buffer + k, value);
        } else {
            PutLe16(buffer + k, static_cast<uint16_t>(value));
        }
        k += width;
        if (k == media::kSectorSize) {
            if (!fat_->WriteFatSector(index, false)) {
                return fail("a FAT sector cannot be written");
            }
            ++index;
            k = 0;
            if (n > 0 && !(buffer = fat_->FatSector(index))) {
                return fail("a FAT sector cannot be read");
            }
        }
    }
    // The chain's last sector, unless it was just written in full.
    const bool ok =
        k > 0 ? fat_->WriteFatSector(index, true) : writer_.WriteVolumeSector(nullptr, -1, true);
    return ok || fail("a FAT sector cannot be written");
}

base::Outcome CardMarkingTh::Execute(base::JobControl& control) {
    control.SetProgress(0, 100);

    fat_ = media::FatWriter::Attach(volume_);
    if (!fat_) {
        return Fail("the volume's boot sector cannot be read");
    }
    const media::VolumeGeometry& g = fat_->Geometry();
    if (g.IsFat12) {
        return Fail("a FAT12 volume cannot hold a recording area");
    }
    if (!plan_.Valid || plan_.FileCount < 2 || plan_.FileCount > kMaxAreaFiles) {
        return Fail("no recording area plan");
    }
    fat_->SetSectorWrite([this](int64_t sector, const uint8_t* data, bool finish) {
        return writer_.WriteVolumeSector(data, sector, finish);
    });

    // The root directory's own chain must be allocated in the FAT, or the placeholders and
    // the run could be handed its clusters; the freshness test of the card looks at the
    // FAT's first entries only, which says nothing about where the root cluster field
    // points. Allocated root clusters inside the run are caught with the clusters in use.
    if (g.IsFat32) {
        if (std::string why = RootChainProblem(*fat_); !why.empty()) {
            return Fail(why);
        }
    }

    // The placeholder files, staged: nothing reaches the volume before the checks below.
    for (const std::string& name : MarkingFileNames(plan_.FileCount)) {
        CreatePlaceholderFile(*fat_, name);
    }

    // Where the area files' entries are: the first in the first root directory sector,
    // the others after it in directory order, along the root directory's own chain.
    const std::vector<int64_t> root = fat_->RootDirectorySectors();
    const uint8_t* firstSector = root.empty() ? nullptr : fat_->DirSector(root[0]);
    if (!firstSector) {
        return Fail("the root directory cannot be read");
    }
    uint32_t at = 0;
    while (at < media::kSectorSize && std::memcmp(firstSector + at, "HCPT0000HCF ", 12) != 0) {
        at += 32;
    }
    if (at == media::kSectorSize) {
        return Fail("no hcpt0000.hcf entry in the first root directory sector");
    }
    struct EntryPlace {
        size_t sectorIndex;
        uint32_t offset;
    };
    std::vector<EntryPlace> places;
    size_t sectorIndex = 0;
    for (int32_t i = 0; i < plan_.FileCount; ++i) {
        if (i > 0 && (at += 32) == media::kSectorSize) {
            at = 0;
            ++sectorIndex;
        }
        const uint8_t* s = sectorIndex < root.size() ? fat_->DirSector(root[sectorIndex]) : nullptr;
        if (!s || !IsAreaEntry(s + at, i)) {
            return Fail("the entry of " + AreaFileName(i) + " is not where marking put it");
        }
        places.push_back({sectorIndex, at});
    }
    auto entryAt = [&](const EntryPlace& place) {
        return fat_->DirSector(root[place.sectorIndex]) + place.offset;
    };

    // The run must lie inside the data region and may hold nothing but the area files'
    // own placeholder clusters.
    const uint64_t clusterBytes = g.ClusterBytes();
    const uint32_t c0 = GetLe16(entryAt(places[0]) + 26) |
                        (g.IsFat32 ? uint32_t{GetLe16(entryAt(places[0]) + 20)} << 16 : 0);
    const uint64_t areaClusters = static_cast<uint64_t>(plan_.AreaSize) / clusterBytes;
    if (plan_.FileSize % clusterBytes != 0 || plan_.LastFileSize % clusterBytes != 0) {
        return Fail("the cluster size does not divide the area files");
    }
    if (c0 < 2 || c0 + areaClusters > static_cast<uint64_t>(g.ClusterLimit())) {
        return Fail("the recording area of " + ByteSizeText(plan_.AreaSize) +
                    " does not fit the volume's data region");
    }
    std::vector<uint32_t> own;
    for (const EntryPlace& place : places) {
        const uint8_t* e = entryAt(place);
        uint32_t c = GetLe16(e + 26) | (g.IsFat32 ? uint32_t{GetLe16(e + 20)} << 16 : 0);
        for (uint64_t guard = 0; c >= 2 && c < g.ClusterLimit() && guard <= areaClusters; ++guard) {
            own.push_back(c);
            auto next = fat_->Entry(c);
            if (!next || fat_->IsEndOfChain(*next)) {
                break;
            }
            c = *next;
        }
    }
    std::sort(own.begin(), own.end());
    if (!fat_->LoadFatRange(c0, areaClusters)) {
        return Fail("the FAT cannot be read");
    }
    for (uint64_t c = c0; c < c0 + areaClusters; ++c) {
        auto e = fat_->Entry(static_cast<uint32_t>(c));
        if (!e) {
            return Fail("the FAT cannot be read");
        }
        if (*e != 0 && !std::binary_search(own.begin(), own.end(), static_cast<uint32_t>(c))) {
            return Fail("cluster " + std::to_string(c) + " of the recording area is in use");
        }
    }

    // The last moment a stop request leaves the card as it was.
    if (control.StopRequested()) {
        return base::Outcome::Stop();
    }
    // Now the writes: the placeholder files, then the free count marked unknown until the
    // chains are complete, so that a marking that stops half way never leaves it wrong.
    if (!fat_->Commit(true)) {
        Finish();
        return Fail("the placeholder files cannot be written");
    }

    const int32_t count = plan_.FileCount;
    uint32_t cluster = c0;
    for (int32_t i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        const int64_t size = last ? plan_.LastFileSize : plan_.FileSize;
        uint8_t* e = entryAt(places[static_cast<size_t>(i)]);
        PutLe32(e + 28, static_cast<uint32_t>(size));
        PutLe16(e + 26, static_cast<uint16_t>(cluster));
        if (g.IsFat32) {
            PutLe16(e + 20, static_cast<uint16_t>(cluster >> 16));
        }
        if (!WriteClusterChain(cluster, size)) {
            return Fail(reason_.empty() ? "the FAT cannot take the chains" : reason_);
        }
        if (last) {
            break;
        }
        control.SetProgress(static_cast<int64_t>(uint64_t{cluster - c0} * 100 / areaClusters), 100);
        cluster += static_cast<uint32_t>(static_cast<uint64_t>(size) / clusterBytes);
        const size_t here = places[static_cast<size_t>(i)].sectorIndex;
        if (places[static_cast<size_t>(i) + 1].sectorIndex != here &&
            !fat_->WriteDirSector(root[here], false)) {
            Finish();
            return Fail("a directory sector cannot be written");
        }
    }

    // Placeholder clusters that the run did not take in would be lost: free them.
    int64_t freed = 0;
    int64_t absorbed = 0;
    for (uint32_t c : own) {
        if (c >= c0 + areaClusters) {
            fat_->SetEntry(c, 0);
            ++freed;
        } else {
            ++absorbed;
        }
    }
    fat_->AdjustFreeCount(freed - (static_cast<int64_t>(areaClusters) - absorbed));
    fat_->SetNextFree(c0 + areaClusters < static_cast<uint64_t>(g.ClusterLimit())
                          ? static_cast<uint32_t>(c0 + areaClusters)
                          : 0xFFFFFFFF);

    control.SetProgress(99, 100);
    if (!fat_->WriteDirSector(root[places.back().sectorIndex], false) || !fat_->Commit() ||
        !writer_.WriteVolumeSector(nullptr, -1, true) || volume_.Flush() != 0) {
        Finish();
        return Fail("the last directory sector or the FSInfo sector cannot be written");
    }
    control.SetProgress(100, 100);
    return base::Outcome::Success(kMarkingDoneText);
}

bool MarkOutAvailable(const Card& card) {
    return !card.ImageMode() && card.MainButton() == MainCommand::MarkOut;
}

bool PlanFitsVolume(const Card& card, const MarkingPlan& plan) {
    const media::VolumeGeometry& g = card.Geometry();
    const uint64_t clusterBytes = g.ClusterBytes();
    if (!plan.Valid || clusterBytes == 0) {
        return false;
    }
    const uint64_t infoClusters = 2 * ((1024 + clusterBytes - 1) / clusterBytes);
    const uint64_t firstAreaCluster = 2 + 1 + infoClusters;
    const uint64_t areaClusters = static_cast<uint64_t>(plan.AreaSize) / clusterBytes;
    return g.ClusterLimit() > 0 &&
           firstAreaCluster + areaClusters <= static_cast<uint64_t>(g.ClusterLimit());
}

MarkingPlan DefaultMarkingPlan(const Card& card) {
    for (int position = 100; position >= 1; --position) {
        MarkingPlan plan = PlanForPosition(card.VolumeLength(), position);
        if (plan.Valid && PlanFitsVolume(card, plan)) {
            return plan;
        }
    }
    return PlanForPosition(card.VolumeLength(), 100);
}

std::string MarkOutQuestion(const Card& card) {
    return "Do you really want to mark out\nthe formatted removable media " + card.DriveText() +
           " ?";
}

bool AfterMarking(Card& card) {
    if (!card.OpenCardVolume()) {
        return false;
    }
    const CardState& state = card.State();
    InitServiceSector(card.Buffer(), state.AreaSectors, state.StdFileSectors, state.LastFileSectors,
                      state.AreaFileCount());
    const bool written = card.WriteServiceSector();
    card.OpenCardVolume();
    return written;
}

base::Outcome MarkCard(Card& card, const MarkingPlan& plan,
                       const std::function<void(int32_t)>& progress) {
    if (card.ImageMode() || !card.Volume()) {
        return base::Outcome::Failure(kMarkingErrorText, 0, "no raw volume is open");
    }
    base::Outcome outcome;
    {
        CardMarkingTh worker(*card.Volume(), plan);
        while (!worker.Job().WaitForEnd(std::chrono::milliseconds(100))) {
            if (progress) {
                progress(worker.MarkPercent());
            }
        }
        outcome = worker.Job().Result();
    }
    if (outcome.Ok() && progress) {
        progress(100);
    }
    const bool written = AfterMarking(card);
    if (outcome.Ok() && !written) {
        outcome = base::Outcome::Failure(kMarkingDoneText, kServiceSectorNotWritten,
                                         "the service sector could not be written");
    }
    return outcome;
}

namespace marking_testing {

void ResetSwitches() {
    gAccessDeniedSeen = false;
    gVolumeDismounted = false;
}

void SetMountControl(MountControl* control) {
    gMountControl = control ? control : &gSystemMounts;
}

}  // namespace marking_testing

}  // namespace tarvel::card
