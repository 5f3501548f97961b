#include "card/card_files.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "media/fat_volume.h"
#include "media/input_file.h"
#include "media/raw_volume.h"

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
        if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) {
            return errno ? errno : EIO;
        }
        return std::fread(buffer, 1, length, f_) == length ? 0 : EIO;
    }

  private:
    std::FILE* f_;
    uint64_t size_;
};

// Reads ahead in large aligned blocks: the readers of the recording area go through it a
// sector at a time, and a system call per sector would cost more than the data.
class ReadAheadReader final : public CardFileReader {
  public:
    explicit ReadAheadReader(std::unique_ptr<CardFileReader> inner) : inner_(std::move(inner)) {}
    uint64_t Size() const override { return inner_->Size(); }
    int Read(uint64_t offset, void* buffer, size_t length) override {
        const uint64_t size = inner_->Size();
        if (offset > size || length > size - offset) {
            return EINVAL;
        }
        if (length > kBlock) {
            return inner_->Read(offset, buffer, length);
        }
        auto* out = static_cast<uint8_t*>(buffer);
        while (length > 0) {
            const uint64_t block = offset / kBlock * kBlock;
            if (block != blockStart_ || block_.empty()) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - block));
                block_.resize(n);
                if (int rc = inner_->Read(block, block_.data(), n)) {
                    block_.clear();
                    return rc;
                }
                blockStart_ = block;
            }
            const size_t at = static_cast<size_t>(offset - block);
            const size_t n = std::min(length, block_.size() - at);
            std::memcpy(out, block_.data() + at, n);
            out += n;
            offset += n;
            length -= n;
        }
        return 0;
    }

  private:
    static constexpr uint64_t kBlock = 256 * 1024;
    std::unique_ptr<CardFileReader> inner_;
    std::vector<uint8_t> block_;
    uint64_t blockStart_ = 0;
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
        return std::make_unique<ReadAheadReader>(
            std::make_unique<StdioReader>(f, static_cast<uint64_t>(size)));
    }

    std::string PathOf(const std::string& name) const override { return Resolve(name); }

  private:
    std::string Resolve(const std::string& name) const {
        fs::path exact = fs::path(dir_) / name;
        std::error_code ec;
        if (fs::exists(exact, ec)) {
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

// Owns the volume handle it reads through.
class VolumeFileReader final : public CardFileReader {
  public:
    VolumeFileReader(std::unique_ptr<media::RawVolume> volume,
                     std::unique_ptr<media::FatVolume> fat, std::vector<media::Extent> extents,
                     uint64_t size)
        : volume_(std::move(volume)),
          fat_(std::move(fat)),
          reader_(*fat_, std::move(extents), size) {}
    uint64_t Size() const override { return reader_.Size(); }
    int Read(uint64_t offset, void* buffer, size_t length) override {
        return reader_.Read(offset, buffer, length);
    }

  private:
    std::unique_ptr<media::RawVolume> volume_;
    std::unique_ptr<media::FatVolume> fat_;
    media::FatFileReader reader_;
};

class VolumeFiles final : public CardFiles {
  public:
    explicit VolumeFiles(std::string path) : path_(std::move(path)) {}

    std::optional<uint64_t> FileLength(const std::string& name) override {
        if (!Attach()) {
            return std::nullopt;
        }
        auto entry = fat_->FindRootFile(media::ShortName(name));
        if (!entry || (entry->Attr() & 0x10)) {
            return std::nullopt;
        }
        return entry->FileSize();
    }

    std::unique_ptr<CardFileReader> OpenFile(const std::string& name) override {
        media::RawVolume::OpenError error;
        auto volume = media::RawVolume::Open(path_, false, &error);
        if (!volume) {
            return nullptr;
        }
        auto fat = media::FatVolume::Attach(*volume);
        if (!fat) {
            return nullptr;
        }
        auto entry = fat->FindRootFile(media::ShortName(name));
        if (!entry || (entry->Attr() & 0x10)) {
            return nullptr;
        }
        auto extents =
            fat->FileExtents(entry->FirstCluster(fat->Geometry().IsFat32), entry->FileSize());
        if (!extents) {
            return nullptr;
        }
        return std::make_unique<ReadAheadReader>(std::make_unique<VolumeFileReader>(
            std::move(volume), std::move(fat), std::move(*extents), entry->FileSize()));
    }

    std::string PathOf(const std::string& name) const override { return path_ + ":/" + name; }

  private:
    bool Attach() {
        if (fat_) {
            return true;
        }
        media::RawVolume::OpenError error;
        volume_ = media::RawVolume::Open(path_, false, &error);
        if (volume_) {
            fat_ = media::FatVolume::Attach(*volume_);
        }
        return fat_ != nullptr;
    }
    std::string path_;
    std::unique_ptr<media::RawVolume> volume_;
    std::unique_ptr<media::FatVolume> fat_;
};

}  // namespace

std::unique_ptr<CardFiles> MakeImageDirFiles(const std::string& directory) {
    return std::make_unique<ImageDirFiles>(directory);
}

std::unique_ptr<CardFiles> MakeVolumeFiles(const std::string& volumePath) {
    return std::make_unique<VolumeFiles>(volumePath);
}

}  // namespace tarvel::card
