#pragma once
// The preview's pictures of a record: what the position search found (see range.h) is
// decoded here, from memory, without reading the card. The stream's configuration is taken
// from the first record service sector that carries it and decoded once per showing; each
// key frame found waits as the pending one until it is decoded.

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "records/area_reader.h"
#include "records/record.h"
#include "stream/key_frame_decoder.h"
#include "stream/preview_picture.h"
#include "stream/range.h"

namespace tarvel::stream {

inline constexpr char kCannotOpenRecordFileText[] = "Can't open record file.";

class PreviewDecoder {
  public:
    // A new showing: no configuration, nothing pending, the decoder freed.
    void Reset();

    struct Decoded {
        enum class Kind {
            Nothing,  // nothing pending
            Picture,  // `picture` holds the frame
            Blank,    // the decoder refused the key frame: show the blank picture
            Hidden,   // a frame of an unexpected size: hide the picture
            Fatal,    // no decoder or context: `text` says which, the program ends
        } kind = Kind::Nothing;
        PreviewPicture picture;
        const char* text = nullptr;
    };

    // Takes a found key frame: the configuration of its record service sector, the first
    // time one is there, is decoded at once (Fatal when no decoder can be made, else
    // Nothing), and the key frame becomes the pending one.
    Decoded Take(const PositionFrame& frame);
    // Decodes the pending key frame once (the deferred decode of a position).
    Decoded DecodePending();
    bool HasPending() const { return !pending_.empty() && !pendingShown_; }

    KeyFrameDecoder& Decoder() { return decoder_; }
    void FreeDecoder() { decoder_.Free(); }

  private:
    std::vector<uint8_t> pending_;
    bool pendingShown_ = false;
    bool configLoaded_ = false;
    KeyFrameDecoder decoder_;
};

// The picture of the record's first key frame (position 0), decoded with `decoder` anew;
// nothing when none is found, it cannot be decoded, or `stop` was raised. For the records
// list's thumbnails.
std::optional<PreviewPicture> FirstKeyFramePicture(records::AreaReader& area,
                                                   const records::TRecord& record,
                                                   uint32_t ringSlots, PreviewDecoder& decoder,
                                                   const std::atomic<bool>* stop = nullptr);

}  // namespace tarvel::stream
