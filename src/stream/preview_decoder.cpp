#include "stream/preview_decoder.h"

#include <cstring>

#include "media/bytes.h"
#include "stream/stream_reader.h"

namespace tarvel::stream {

namespace {

constexpr uint32_t kConfigOffset = 128;
constexpr uint32_t kSectorBytes = 512;

// A configuration box inside the 512 bytes of a service sector, from `offset` on: its
// rounded length, or 0 when it is no box or runs past the sector.
uint32_t ConfigBoxLength(const uint8_t* sector, uint32_t offset) {
    if (offset + static_cast<uint32_t>(kMinBoxSize) > kSectorBytes) {
        return 0;
    }
    const uint8_t* box = sector + offset;
    const uint32_t size = GetBe32(box);
    if (std::memcmp(box + 4, "qbox", 4) != 0 || !ValidBoxSize(size)) {
        return 0;
    }
    const uint32_t rounded = RoundedBoxSize(size);
    return rounded <= kSectorBytes - offset ? rounded : 0;
}

}  // namespace

void PreviewDecoder::Reset() {
    pending_.clear();
    pendingShown_ = false;
    configLoaded_ = false;
    decoder_.Free();
}

PreviewDecoder::Decoded PreviewDecoder::Take(const PositionFrame& frame) {
    Decoded failure;
    if (!frame.found) {
        return failure;
    }
    if (frame.hasServiceSector && !configLoaded_) {
        const uint8_t* sector = frame.serviceSector.data();
        const uint32_t first = ConfigBoxLength(sector, kConfigOffset);
        const uint32_t second = first == 0 ? 0 : ConfigBoxLength(sector, kConfigOffset + first);
        if (first != 0 && second != 0 && QBoxHeader::Parse(sector + kConfigOffset).IsConfig()) {
            configLoaded_ = true;
            for (uint32_t offset : {kConfigOffset, kConfigOffset + first}) {
                const uint32_t length = offset == kConfigOffset ? first : second;
                const KeyFrameDecoder::Result r = decoder_.Decode(sector + offset, length);
                if (r == KeyFrameDecoder::Result::NoDecoder) {
                    failure = {Decoded::Kind::Fatal, {}, kDecoderNotFoundText};
                } else if (r == KeyFrameDecoder::Result::NoContext) {
                    failure = {Decoded::Kind::Fatal, {}, kContextNotAllocatedText};
                }
            }
        }
    }
    if (!frame.keyFrame.empty()) {
        pending_ = frame.keyFrame;
        pendingShown_ = false;
    }
    return failure;
}

PreviewDecoder::Decoded PreviewDecoder::DecodePending() {
    Decoded d;
    if (pending_.empty() || pendingShown_) {
        return d;
    }
    pendingShown_ = true;
    switch (decoder_.Decode(pending_.data(), static_cast<uint32_t>(pending_.size()))) {
        case KeyFrameDecoder::Result::NoDecoder:
            return {Decoded::Kind::Fatal, {}, kDecoderNotFoundText};
        case KeyFrameDecoder::Result::NoContext:
            return {Decoded::Kind::Fatal, {}, kContextNotAllocatedText};
        case KeyFrameDecoder::Result::Picture:
            break;
        default:
            d.kind = Decoded::Kind::Blank;
            d.picture = BlankPicture();
            return d;
    }
    std::optional<PreviewPicture> picture = ConvertFrame(decoder_.Frame());
    if (!picture) {
        d.kind = Decoded::Kind::Hidden;
        return d;
    }
    d.kind = Decoded::Kind::Picture;
    d.picture = std::move(*picture);
    return d;
}

std::optional<PreviewPicture> FirstKeyFramePicture(records::AreaReader& area,
                                                   const records::TRecord& record,
                                                   uint32_t ringSlots, PreviewDecoder& decoder,
                                                   const std::atomic<bool>* stop) {
    decoder.Reset();
    const PositionFrame frame = FindPositionFrame(area, record, ringSlots, 0, stop);
    if (!frame.found || decoder.Take(frame).kind == PreviewDecoder::Decoded::Kind::Fatal) {
        return std::nullopt;
    }
    PreviewDecoder::Decoded d = decoder.DecodePending();
    if (d.kind != PreviewDecoder::Decoded::Kind::Picture) {
        return std::nullopt;
    }
    return std::move(d.picture);
}

}  // namespace tarvel::stream
