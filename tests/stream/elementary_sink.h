#pragma once
// The way movies were made before packets went straight to the muxer, kept as the reference
// that the packet path is compared against: the part's streams are written as elementary
// streams (H.264 with start codes, AAC with ADTS headers) into temporary files, and the
// elementary-stream muxer `process` demuxes and remuxes them into the movie.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "media/bytes.h"
#include "muxer/process.h"
#include "stream/adts.h"
#include "stream/movie_conv.h"

namespace tarvel::stream::test {

class ElementarySink final : public PartSink {
  public:
    static std::unique_ptr<PartSink> Make(const std::string& outputDir) {
        std::string pattern = outputDir + "hcXXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            return nullptr;
        }
        ::close(fd);
        auto sink = std::unique_ptr<ElementarySink>(new ElementarySink(pattern));
        sink->audio_ = std::fopen(sink->audioPath_.c_str(), "wbx");
        sink->video_ = sink->audio_ ? std::fopen(sink->videoPath_.c_str(), "wbx") : nullptr;
        if (!sink->video_) {
            return nullptr;
        }
        return sink;
    }
    ~ElementarySink() override {
        Close();
        std::remove(videoPath_.c_str());
        std::remove(audioPath_.c_str());
        std::remove(base_.c_str());
    }
    bool Video(const uint8_t* units, uint32_t length, bool) override {
        static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
        while (length > 4) {
            const uint32_t n = GetBe32(units);
            if (std::fwrite(kStartCode, 1, 4, video_) != 4 ||
                std::fwrite(units + 4, 1, n, video_) != n) {
                return false;
            }
            units += 4 + n;
            length -= 4 + n;
        }
        return true;
    }
    bool Audio(const uint8_t* frame, uint32_t length, uint32_t rate, uint32_t channels) override {
        const auto header = MakeAdtsHeader(rate, channels, length + 7);
        return std::fwrite(header.data(), 1, header.size(), audio_) == header.size() &&
               std::fwrite(frame, 1, length, audio_) == length;
    }
    int Finish(const std::string& moviePath) override {
        Close();
        return muxer::process(videoPath_.c_str(), audioPath_.c_str(), moviePath.c_str());
    }

  private:
    explicit ElementarySink(std::string base)
        : base_(std::move(base)), videoPath_(base_ + ".264"), audioPath_(base_ + ".aac") {}
    void Close() {
        if (video_) {
            std::fclose(video_);
            video_ = nullptr;
        }
        if (audio_) {
            std::fclose(audio_);
            audio_ = nullptr;
        }
    }
    std::string base_, videoPath_, audioPath_;
    std::FILE* video_ = nullptr;
    std::FILE* audio_ = nullptr;
};

}  // namespace tarvel::stream::test
