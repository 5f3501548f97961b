/*
 * MovieMuxer is tested by replaying an ffmpeg-made MP4. ReadMovie pulls its packets in file order
 * together with the avcC parameter sets. The test then calls SetVideoConfig, feeds each packet to
 * WriteVideo or WriteAudio, calls Finish, and compares ffprobe's stream summary with the source's
 * packet counts. A second pass overwrites the first video sample past byte 40 and must still
 * produce the same summary, and a muxer given a configuration but no pictures must return
 * kMuxNoVideo from Finish.
 */
#include "muxer/movie_muxer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarvel::muxer {
namespace {

using test::TempDir;

struct Sample {
    // True for packets of stream 0, which ReadMovie takes to be the video stream.
    bool video;
    std::vector<uint8_t> data;
};

// The samples of an MP4 movie in file order, and its video parameter sets as 4-byte
// length-prefixed NAL units (as a record's configuration box holds them).
bool ReadMovie(const std::string& path, std::vector<Sample>& samples,
               std::vector<uint8_t>& config) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    // Requires stream 0 to be H.264 with avcC extradata, as the libx264 source made below has.
    const AVCodecParameters* v = in->streams[0]->codecpar;
    // avcC: 5 bytes, then SPS count and (length, SPS)..., PPS count and (length, PPS)...
    const uint8_t* p = v->extradata + 5;
    for (int kind = 0; kind < 2; ++kind) {
        // After the five leading bytes, the SPS count sits in the low five bits of its byte, while
        // the PPS count uses the whole next byte.
        int count = kind == 0 ? (*p++ & 0x1F) : *p++;
        while (count-- > 0) {
            // Each 16-bit big-endian length is rewritten as a 4-byte prefix with two zero high
            // bytes, so 00 1A becomes 00 00 00 1A.
            const int n = p[0] << 8 | p[1];
            config.insert(config.end(),
                          {0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
            config.insert(config.end(), p + 2, p + 2 + n);
            p += 2 + n;
        }
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        // The payload is copied out because av_packet_unref releases the packet's buffer.
        samples.push_back({packet->stream_index == 0,
                           std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
    return true;
}

std::string Probe(const std::string& movie) {
    // -count_packets makes nb_read_packets the number of packets actually demuxed; csv=p=0 prints
    // one line per stream with no section name.
    return test::Run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                      "stream=codec_name,width,height,time_base,nb_read_packets", "-of", "csv=p=0",
                      movie})
        .out;
}

TEST(MovieMuxerTest, PacketsMakeTheMovieAndADamagedKeyPictureStillGivesItsSize) {
    TempDir dir;
    const std::string source = dir / "source.mp4";
    // -bf 0 keeps B-frames out and -g 25 puts a key picture every 25 frames, so the first video
    // sample is a key picture.
    auto r = test::Run({"ffmpeg",
                        "-v",
                        "error",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=352x288:rate=25:duration=2",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000:duration=2",
                        "-c:v",
                        "libx264",
                        "-bf",
                        "0",
                        "-g",
                        "25",
                        "-c:a",
                        "aac",
                        "-shortest",
                        source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Sample> samples;
    std::vector<uint8_t> config;
    ASSERT_TRUE(ReadMovie(source, samples, config));
    int videoCount = 0, audioCount = 0;
    for (const Sample& s : samples) {
        (s.video ? videoCount : audioCount) += 1;
    }
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged key picture" : "whole");
        const std::string movie = dir / (damaged ? "damaged.mp4" : "movie.mp4");
        MovieMuxer muxer(movie);
        muxer.SetVideoConfig(config.data(), static_cast<uint32_t>(config.size()));
        bool first = true;
        // Taken by value so the damage touches only this copy, leaving samples intact for the
        // other pass.
        for (Sample s : samples) {
            if (s.video) {
                if (first && damaged) {
                    // Slice data after the first bytes of every unit turned to noise.
                    for (size_t i = 40; i < s.data.size(); ++i) {
                        s.data[i] = static_cast<uint8_t>(i * 131);
                    }
                }
                first = false;
                ASSERT_EQ(muxer.WriteVideo(s.data.data(), static_cast<uint32_t>(s.data.size())), 0);
            } else {
                ASSERT_EQ(
                    muxer.WriteAudio(s.data.data(), static_cast<uint32_t>(s.data.size()), 3, 1), 0);
            }
        }
        ASSERT_EQ(muxer.Finish(), 0);
        // The damaged pass must give the same 352x288, 1/25 time base and packet counts as the
        // whole one.
        EXPECT_EQ(Probe(movie), "h264,352,288,1/25," + std::to_string(videoCount) +
                                    "\naac,1/48000," + std::to_string(audioCount) + "\n");
    }
    // No picture at all: no movie.
    MovieMuxer empty(dir / "empty.mp4");
    // A configuration alone, with no WriteVideo call before Finish.
    empty.SetVideoConfig(config.data(), static_cast<uint32_t>(config.size()));
    EXPECT_EQ(empty.Finish(), kMuxNoVideo);
}

}  // namespace
}  // namespace tarvel::muxer
