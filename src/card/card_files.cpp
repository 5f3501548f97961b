#include "card/card_files.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "media/fat_volume.h"
#include "media/input_file.h"
#include "media/raw_volume.h"
#include "media/slow_card.h"

namespace tarvel::card {
namespace fs = std::filesystem;
namespace {

class StdioReader final : public CardFileReader {
  public:
    StdioReader(std::FILE* f, uint64_t size) : f_(f), size_(size) {}
    ~StdioReader() override { std::fclose(f_); }
    uint64_t Size() const override { return size_; }
    int Read(uint64_t offset, void* buffer, size_t length) override {
        if (offset > size_ || length > size_ - offset) {
            return EINVAL;
        }
        media::slow_card::DelayTransfer(length);
        if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) {
            return errno ? errno : EIO;
        }
        return std::fread(buffer, 1, length, f_) == length ? 0 : EIO;
    }

  private:
    std::FILE* f_;
    uint64_t size_;
};

class ImageDirFiles final : public CardFiles {
  public:
    explicit ImageDirFiles(std::string dir) : dir_(std::move(dir)) {}

    std::optional<uint64_t> FileLength(const std::string& name) override {
        auto reader = OpenFile(name);
        if (!reader) {
            return std::nullopt;
        }
        return reader->Size();
    }

    CardFileState Probe(const std::string& name, uint64_t* length) override {
        if (auto reader = OpenFile(name)) {
            *length = reader->Size();
            return CardFileState::Found;
        }
        // Anything under that name, even a dangling link, is a file the card's reader wants.
        std::error_code ec;
        const auto status = fs::symlink_status(Resolve(name), ec);
        return ec || !fs::exists(status) ? CardFileState::Missing : CardFileState::Unreadable;
    }

    std::unique_ptr<CardFileReader> OpenFile(const std::string& name) override {
        std::string path = Resolve(name);
        std::FILE* f = media::OpenInputStream(path);
        if (!f) {
            return nullptr;
        }
        if (fseeko(f, 0, SEEK_END) != 0) {
            std::fclose(f);
            return nullptr;
        }
        off_t size = ftello(f);
        if (size < 0) {
            std::fclose(f);
            return nullptr;
        }
        return std::make_unique<StdioReader>(f, static_cast<uint64_t>(size));
    }

    std::string PathOf(const std::string& name) const override { return Resolve(name); }

  private:
    std::string Resolve(const std::string& name) const {
        fs::path exact = fs::path(dir_) / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(exact, ec))) {
            return exact.string();
        }
        for (const auto& entry : fs::directory_iterator(dir_, ec)) {
            if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) {
                return entry.path().string();
            }
        }
        return exact.string();
    }
    std::string dir_;
};

// The volume handle and FAT access that the files of one VolumeFiles share, so that the
// boot sector, the root directory and each FAT range are read once, however many files are
// opened.
struct SharedVolume {
    std::unique_ptr<media::RawVolume> volume;
    std::unique_ptr<media::FatVolume> fat;
};

class VolumeFileReader final : public CardFileReader {
  public:
    VolumeFileReader(std::shared_ptr<SharedVolume> shared, std::vector<media::Extent> extents,
                     uint64_t size)
        : shared_(std::move(shared)), reader_(*shared_->fat, std::move(extents), size) {}
    uint64_t Size() const override { return reader_.Size(); }
    int Read(uint64_t offset, void* buffer, size_t length) override {
        return reader_.Read(offset, buffer, length);
    }

  private:
    std::shared_ptr<SharedVolume> shared_;
    media::FatFileReader reader_;
};

class VolumeFiles final : public CardFiles {
  public:
    explicit VolumeFiles(std::string path) : path_(std::move(path)) {}

    std::optional<uint64_t> FileLength(const std::string& name) override {
        if (!Attach()) {
            return std::nullopt;
        }
        auto entry = shared_->fat->FindRootFile(media::ShortName(name));
        if (!entry || (entry->Attr() & 0x10)) {
            return std::nullopt;
        }
        return entry->FileSize();
    }

    std::unique_ptr<CardFileReader> OpenFile(const std::string& name) override {
        if (!Attach()) {
            return nullptr;
        }
        // A reader that goes back and forth between files follows each chain once.
        auto known = chains_.find(name);
        if (known == chains_.end()) {
            media::FatVolume& fat = *shared_->fat;
            auto entry = fat.FindRootFile(media::ShortName(name));
            if (!entry || (entry->Attr() & 0x10)) {
                return nullptr;
            }
            auto extents =
                fat.FileExtents(entry->FirstCluster(fat.Geometry().IsFat32), entry->FileSize());
            if (!extents) {
                return nullptr;
            }
            known = chains_.emplace(name, Chain{std::move(*extents), entry->FileSize()}).first;
        }
        return std::make_unique<VolumeFileReader>(shared_, known->second.extents,
                                                  known->second.size);
    }

    std::string PathOf(const std::string& name) const override { return path_ + ":/" + name; }

  private:
    bool Attach() {
        if (shared_) {
            return true;
        }
        media::RawVolume::OpenError error;
        auto shared = std::make_shared<SharedVolume>();
        shared->volume = media::RawVolume::Open(path_, false, &error);
        if (shared->volume) {
            shared->fat = media::FatVolume::Attach(*shared->volume);
        }
        if (!shared->fat) {
            return false;
        }
        shared_ = std::move(shared);
        return true;
    }
    struct Chain {
        std::vector<media::Extent> extents;
        uint64_t size;
    };
    std::string path_;
    std::shared_ptr<SharedVolume> shared_;
    std::map<std::string, Chain> chains_;
};

}  // namespace

std::unique_ptr<CardFiles> MakeImageDirFiles(const std::string& directory) {
    return std::make_unique<ImageDirFiles>(directory);
}

std::unique_ptr<CardFiles> MakeVolumeFiles(const std::string& volumePath) {
    return std::make_unique<VolumeFiles>(volumePath);
}

}  // namespace tarvel::card
