#pragma once
// The preview's reading of one record: a track-bar position (one step per slot) is turned
// into the first key frame found from that slot on, which waits as the pending key frame
// until the caller decodes it. The stream's configuration is taken from the first slot
// service sector met and decoded once per showing. Reads are bounded: a search gives up
// after 256 sectors, and the fall-back to earlier 16-sector steps after a fixed number of
// searches.

#include <cstdint>
#include <memory>
#include <vector>

#include "card/service_sector.h"
#include "records/area_reader.h"
#include "records/record.h"
#include "stream/key_frame_decoder.h"
#include "stream/preview_picture.h"
#include "stream/stream_reader.h"

namespace tarvel::stream {

inline constexpr char kCannotOpenRecordFileText[] = "Can't open record file.";

// Searches a position may make, stepping back 16 sectors each time, before it gives up.
inline constexpr int kMaxPositionSearches = 64;

class PreviewReader {
  public:
    PreviewReader(std::unique_ptr<records::AreaReader> area, uint32_t ringSlots);

    // A new showing: the reader, the pending key frame, the configuration and the last
    // position are reset and the decoder is freed.
    void Show(const records::TRecord& record);

    enum class Seek {
        Same,      // the position was the last one sought: nothing done
        Found,     // a key frame is pending
        NotFound,  // no key frame within the record at or before the position
    };
    Seek ShowPosition(int32_t position);
    // The last ShowPosition met an area file that could not be opened.
    bool AreaFileFailed() const { return areaFileFailed_; }

    // Where the box before the shown key frame ends: the range bound.
    int32_t CursorSector() const { return reader_.CursorSector(); }
    // The record service sector of the slot last shown.
    const card::ServiceSector& LastServiceSector() const { return serviceSector_; }
    const records::TRecord& Record() const { return record_; }
    int32_t RecordSlots() const { return slots_; }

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
    // Decodes the pending key frame once (the deferred decode of a position).
    Decoded DecodePending();
    // A decoder failure met while decoding the configuration (Kind::Fatal or Nothing).
    const Decoded& ConfigFailure() const { return configFailure_; }

    KeyFrameDecoder& Decoder() { return decoder_; }
    void FreeDecoder() { decoder_.Free(); }

  private:
    bool Search(int32_t sector);
    void LoadConfiguration();
    void KeepKeyFrame();

    std::unique_ptr<records::AreaReader> area_;
    uint32_t ringSlots_;
    StreamReader reader_;
    records::TRecord record_;
    int32_t slots_ = 0;
    int32_t lastSlot_ = -1;
    int32_t lastSixteenth_ = -1;
    bool areaFileFailed_ = false;
    int32_t searchStart_ = 0;
    std::vector<uint8_t> pending_;
    bool pendingShown_ = false;
    bool configLoaded_ = false;
    Decoded configFailure_;
    card::ServiceSector serviceSector_;
    KeyFrameDecoder decoder_;
};

// The picture of the record's first key frame, shown anew through `preview`; nothing when
// none is found or it cannot be decoded. For the records list's thumbnails.
std::optional<PreviewPicture> FirstKeyFramePicture(PreviewReader& preview,
                                                   const records::TRecord& record);

}  // namespace tarvel::stream
