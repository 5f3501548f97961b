/*
 * Writes simulated records into the ring of a marked card, either through the FAT cluster map of
 * each area file on a real volume or straight into the area files of an image directory.
 * Recorder::Open builds the Impl that holds the card, the per-file sector maps or descriptors and
 * the info file paths. It also gives the card a fresh service sector when it has none. WriteRecord
 * then goes slot by slot: StreamSource supplies the data sectors, a slot service sector is built
 * from a copy of the card's sector, and WriteAreaSectors passes the bytes to Impl::WriteRun. The
 * card's service sector, shared through Card::Buffer, is updated last with the new ring end.
 */
#include "recsim/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "media/fat_volume.h"

namespace tarvel::recsim {
namespace fs = std::filesystem;

namespace {

// Each slot's last sector holds that slot's service sector, so only the sectors before it carry
// stream bytes.
constexpr uint32_t kDataSectors = card::kSlotSectors - 1;

// The stream of one record: the two configuration boxes, then the encoded stretch over
// and over. A box that no longer fits into the record is not begun; the rest stays zero.
class StreamSource {
  public:
    // `capacity` is the byte budget of the whole record, not of one slot, so boxes carry on across
    // slot boundaries.
    StreamSource(const EncodedMedia& media, uint64_t capacity, bool soundInStep)
        : media_(media), remaining_(capacity), soundInStep_(soundInStep) {}

    // Calls continue where the last one stopped, so a box may be split across two slots. Once a
    // box no longer fits the budget, this call and every later one only write zeros.
    void Fill(uint8_t* out, size_t n) {
        while (n > 0) {
            if (!box_) {
                if (ended_ || !NextBox()) {
                    std::memset(out, 0, n);
                    return;
                }
            }
            const size_t take = std::min(n, box_->size() - pos_);
            std::memcpy(out, box_->data() + pos_, take);
            out += take;
            n -= take;
            pos_ += take;
            // Time moves only when a box has been copied in full, so a box split across slots
            // counts toward the slot in which it ends.
            if (pos_ == box_->size()) {
                time_ = boxEnd_;
                box_ = nullptr;
            }
        }
    }
    // Media time played once the bytes so far are played.
    double Time() const { return time_; }

  private:
    // Indexes 0 and 1 give the two configuration boxes with an end time equal to the current time.
    // From index 2 on, the stretch repeats, and each round adds media_.seconds to the box times.
    bool NextBox() {
        const std::vector<uint8_t>* next = nullptr;
        double end = time_;
        if (index_ == 0) {
            next = &media_.videoConfigBox;
        } else if (index_ == 1) {
            next = &media_.audioConfigBox;
        } else {
            // The stretch holds a little more sound than pictures (whole AAC frames and the
            // encoder's priming frame): a recorder's sound keeps step with its pictures, so a
            // frame that would run ahead of the stretch's timeline by half a frame is left out.
            for (;;) {
                // Example: with 100 boxes in a 2 s stretch, index 152 gives box 50 of round 1,
                // which ends at 2 + boxes[50].endSeconds.
                const size_t i = (index_ - 2) % media_.boxes.size();
                const uint64_t round = (index_ - 2) / media_.boxes.size();
                const Box& box = media_.boxes[i];
                end = static_cast<double>(round) * media_.seconds + box.endSeconds;
                // A sound frame is dropped when the sound given out so far is already more than
                // half a frame past this box's end time. Example at 48 kHz (frame 0.021333 s):
                // sound_ 4.0 against end 4.01 gives 4.021333 > 4.020667, so the frame is skipped.
                // A skipped box uses up its index but gives no bytes.
                if (box.sound && soundInStep_ &&
                    sound_ + media_.soundFrameSeconds > end + media_.soundFrameSeconds / 2) {
                    ++index_;
                    continue;
                }
                if (box.sound) {
                    sound_ += media_.soundFrameSeconds;
                }
                next = &box.bytes;
                break;
            }
        }
        // A box that does not fit ends the stream for good, and index_ is not advanced. No later,
        // smaller box is tried.
        if (next->size() > remaining_) {
            ended_ = true;
            return false;
        }
        remaining_ -= next->size();
        ++index_;
        box_ = next;
        boxEnd_ = end;
        pos_ = 0;
        return true;
    }

    // This is a reference, so the EncodedMedia must outlive the source. WriteRecord keeps it alive
    // through params.media.
    const EncodedMedia& media_;
    uint64_t remaining_;
    uint64_t index_ = 0;
    // Points into media_ (a configuration box or a stretch box). Null means the last box is
    // finished and the next one has not been chosen.
    const std::vector<uint8_t>* box_ = nullptr;
    size_t pos_ = 0;
    // The end time of the last box copied in full; boxEnd_ is the end time of the box being
    // copied.
    double time_ = 0;
    double boxEnd_ = 0;
    bool ended_ = false;
    bool soundInStep_;
    double sound_ = 0;  // seconds of sound given out
};

// Degrees as RMC writes them: whole degrees, then minutes to four places ("5321.6802").
std::string NmeaAngle(double degrees, int degreeDigits) {
    // The sign is dropped here; the caller adds the hemisphere letter.
    degrees = std::fabs(degrees);
    int whole = static_cast<int>(degrees);
    // Minutes are rounded to four places. If rounding reaches 60 they carry into the degrees:
    // 10.99999999 gives 60.0000, which becomes 11 degrees and 0 minutes. Example: 53.3613367
    // becomes "5321.6802", and -6.50562 with three degree digits becomes "00630.3372".
    double minutes = std::round((degrees - whole) * 60 * 10000) / 10000;
    if (minutes >= 60) {
        ++whole;
        minutes -= 60;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%0*d%07.4f", degreeDigits, whole, minutes);
    return text;
}

// The recorder's position text at `seconds` after the record's start: the fields of an RMC
// sentence from the comma before the time on, with the checksum of a "GP" receiver.
std::string PositionText(const RecordSpec& p, uint32_t slot, double seconds, double latitude,
                         double longitude, double knots, double course) {
    // timegm reads the spec's start time as UTC, so the local time zone does not affect the text.
    std::tm start{};
    start.tm_year = p.year - 1900;
    start.tm_mon = p.month - 1;
    start.tm_mday = p.day;
    start.tm_hour = p.hour;
    start.tm_min = p.minute;
    start.tm_sec = p.second;
    const double at = static_cast<double>(::timegm(&start)) + seconds;
    const auto whole = static_cast<std::time_t>(std::floor(at));
    std::tm t{};
    ::gmtime_r(&whole, &t);
    char time[48], date[48];
    std::snprintf(time, sizeof time, "%02d%02d%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>((at - std::floor(at)) * 100));
    std::snprintf(date, sizeof date, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    std::string text = std::string(",") + time;
    // `slot` is counted within the record. With noFixEvery 7, slots 6, 13, 20 and so on get the
    // "V" form with empty position fields.
    if (p.noFixEvery > 0 &&
        slot % static_cast<uint32_t>(p.noFixEvery) == static_cast<uint32_t>(p.noFixEvery) - 1) {
        text += std::string(",V,,,,,,,") + date + ",,,N";
    } else {
        char rest[64];
        std::snprintf(rest, sizeof rest, ",A,%s,%c,%s,%c,%.2f,%.2f,%s,,,A",
                      NmeaAngle(latitude, 2).c_str(), latitude < 0 ? 'S' : 'N',
                      NmeaAngle(longitude, 3).c_str(), longitude < 0 ? 'W' : 'E', knots, course,
                      date);
        text += rest;
    }
    uint8_t sum = 0;
    // The XOR covers "GPRMC" and every character after it, that is, everything between the "$" and
    // the "*" of a full sentence, although the returned text holds neither the "$GPRMC" nor the
    // talker.
    for (char c : "GPRMC" + text) {
        sum ^= static_cast<uint8_t>(c);
    }
    char star[8];
    std::snprintf(star, sizeof star, "*%02X", sum);
    return text + star;
}

}  // namespace

// Only one of `maps` and `fds` is filled, depending on the card's mode. `infoPaths` is filled only
// in image mode.
struct Recorder::Impl {
    std::unique_ptr<card::Card> card;
    // Real card: one reader per area file, only for its offset-to-sector map.
    std::vector<std::unique_ptr<media::FatFileReader>> maps;
    // Image directory: one descriptor per area file, and the two info files.
    std::vector<int> fds;
    std::vector<std::string> infoPaths;

    // Descriptors are also closed when Open fails partway, because the Impl is destroyed with it.
    ~Impl() {
        for (int fd : fds) {
            ::close(fd);
        }
    }

    const card::CardState& State() const { return card->State(); }

    // `sector` counts from the start of the area. Every area file except possibly the last is
    // StdFileSectors long, which is why the file index is a plain division. The caller must keep
    // the run inside one file, and the size check also catches a run that goes past the end of a
    // shorter last file.
    bool WriteRun(uint32_t sector, uint32_t count, const uint8_t* data) {
        const uint32_t stdSectors = State().StdFileSectors;
        const uint32_t file = sector / stdSectors;
        const uint64_t inFile = sector % stdSectors;
        if (file >= State().AreaFileCount() ||
            (inFile + count) * 512 > State().areaFiles[file].size) {
            return false;
        }
        if (card->ImageMode()) {
            const size_t bytes = size_t{count} * 512;
            return ::pwrite(fds[file], data, bytes, static_cast<off_t>(inFile * 512)) ==
                   static_cast<ssize_t>(bytes);
        }
        // Coalesce the sectors that the file's clusters place side by side.
        uint32_t done = 0;
        // Each 512-byte offset is mapped to a card sector, and sectors that follow each other on
        // the card are sent as one write. A run therefore breaks at cluster boundaries unless the
        // next cluster follows directly.
        while (done < count) {
            const int64_t first = maps[file]->SectorOf((inFile + done) * 512);
            if (first < 0) {
                return false;
            }
            uint32_t run = 1;
            while (done + run < count &&
                   maps[file]->SectorOf((inFile + done + run) * 512) == first + run) {
                ++run;
            }
            if (card->Volume()->WriteSectors(static_cast<uint64_t>(first), run,
                                             data + size_t{done} * 512) != 0) {
                return false;
            }
            done += run;
        }
        return true;
    }
};

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recorder::~Recorder() = default;

std::unique_ptr<Recorder> Recorder::Open(const std::string& cardPath, std::string* error,
                                         uint32_t imageRsrSectnum) {
    auto impl = std::make_unique<Impl>();
    std::error_code ec;
    // The error code is ignored, so a path that cannot be checked is treated as a device or image
    // file.
    const bool imageMode = fs::is_directory(cardPath, ec);
    impl->card = std::make_unique<card::Card>(cardPath, imageMode);
    card::Message message;
    if (!impl->card->OpenCardVolume(&message)) {
        *error = cardPath + ": " + message.text;
        return nullptr;
    }
    const card::CardState& state = impl->card->State();
    if (!state.MarkedOut || state.StdFileSectors == 0) {
        *error = cardPath + ": no area files";
        return nullptr;
    }
    // Both info files are kept: they are the two copies of the card's service sector, and
    // WriteCardSector writes both.
    if (imageMode) {
        for (const auto& file : state.areaFiles) {
            int fd = ::open(file.path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                *error = file.path + ": " + std::strerror(errno);
                return nullptr;
            }
            impl->fds.push_back(fd);
        }
        for (const char* name : {"hc00info.hcf", "hc01info.hcf"}) {
            impl->infoPaths.push_back(impl->card->Files().PathOf(name));
        }
    } else {
        if (!impl->card->Volume() || !impl->card->Volume()->Writable()) {
            *error = cardPath + ": cannot be opened for writing";
            return nullptr;
        }
        media::FatVolume& fat = *impl->card->Fat();
        for (const auto& file : state.areaFiles) {
            // The reader is used only to map file offsets to card sectors. The extents come from
            // the root entry's cluster chain and the file size.
            auto entry = fat.FindRootFile(media::ShortName(file.name));
            if (!entry) {
                *error = file.name + ": not in the root directory";
                return nullptr;
            }
            auto extents = fat.FileExtents(entry->FirstCluster(true), entry->FileSize());
            if (!extents) {
                *error = file.name + ": broken cluster chain";
                return nullptr;
            }
            impl->maps.push_back(
                std::make_unique<media::FatFileReader>(fat, std::move(*extents), file.size));
        }
    }
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<Recorder> recorder(new Recorder(std::move(impl)));
    card::ServiceSector& ss = recorder->impl_->card->Buffer();
    // A sector that already has a signature and a ring is left unchanged. Otherwise rsr_sectnum
    // becomes a card-absolute sector (the area start plus the partition start), or the given value
    // for an image directory.
    if (!ss.HasSignature() || ss.rsr_sectnum() == card::kUnset || ss.N_sectors_in_rsr() == 0) {
        card::InitServiceSector(ss, state.AreaSectors, state.StdFileSectors, state.LastFileSectors,
                                state.AreaFileCount());
        ss.set_rsr_sectnum(imageMode
                               ? imageRsrSectnum
                               : state.AreaFirstSector + recorder->impl_->card->PartitionStart());
        if (!recorder->WriteCardSector(ss)) {
            *error = cardPath + ": cannot write the card's service sector";
            return nullptr;
        }
    }
    return recorder;
}

uint32_t Recorder::RingSlots() const {
    // The integer division drops a partial slot at the end of the ring.
    return impl_->card->Buffer().N_sectors_in_rsr() / card::kSlotSectors;
}

const card::ServiceSector& Recorder::CardSector() const {
    return impl_->card->Buffer();
}

card::Card& Recorder::CardObject() {
    return *impl_->card;
}

// The card's buffer is updated first, so CardSector reflects the new values even if writing fails.
// In image mode the first 512 bytes of each info file are overwritten. If a write fails, the
// copies written before it stay changed.
bool Recorder::WriteCardSector(const card::ServiceSector& ss) {
    card::Card& c = *impl_->card;
    if (&ss != &c.Buffer()) {
        c.Buffer() = ss;
    }
    if (!c.ImageMode()) {
        return c.WriteServiceSector();
    }
    for (const auto& path : impl_->infoPaths) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool ok = ::pwrite(fd, ss.data(), 512, 0) == 512;
        ::close(fd);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Slots become card sector numbers: slot s is rsr_sectnum + s * kSlotSectors.
bool Recorder::SetRing(uint32_t beginSlot, uint32_t endSlot) {
    card::ServiceSector ss = CardSector();
    ss.set_rec_bgn_sectnum(ss.rsr_sectnum() + beginSlot * card::kSlotSectors);
    ss.set_rec_end_sectnum(ss.rsr_sectnum() + endSlot * card::kSlotSectors);
    return WriteCardSector(ss);
}

// Example: with StdFileSectors 1000, writing 20 sectors from sector 990 gives 10 sectors at the
// end of file 0 and then 10 at the start of file 1.
bool Recorder::WriteAreaSectors(uint32_t firstSector, uint32_t count, const uint8_t* data) {
    const uint32_t stdSectors = impl_->State().StdFileSectors;
    while (count > 0) {
        // Runs never cross a file's end.
        const uint32_t inFile = firstSector % stdSectors;
        const uint32_t run = std::min(count, stdSectors - inFile);
        if (!impl_->WriteRun(firstSector, run, data)) {
            return false;
        }
        firstSector += run;
        data += size_t{run} * 512;
        count -= run;
    }
    return true;
}

bool Recorder::WriteSlotServiceSector(uint32_t slot, const card::ServiceSector& ss) {
    return WriteAreaSectors(slot * card::kSlotSectors + kDataSectors, 1, ss.data());
}

// Reads through the card's own file layer rather than through the maps or descriptors that the
// writes use.
bool Recorder::ReadSlotServiceSector(uint32_t slot, card::ServiceSector& ss) {
    auto reader = impl_->card->Files().OpenFile(
        impl_->State()
            .areaFiles[(slot * card::kSlotSectors + kDataSectors) / impl_->State().StdFileSectors]
            .name);
    if (!reader) {
        return false;
    }
    const uint64_t sector =
        (slot * card::kSlotSectors + kDataSectors) % impl_->State().StdFileSectors;
    return reader->Read(sector * 512, ss.data(), 512) == 0;
}

bool Recorder::WriteRecord(const RecordSpec& params, std::string* error) {
    std::string ignored;
    std::string& err = error ? *error : ignored;
    const uint32_t n = RingSlots();
    // A record may wrap past the ring's end, because slots are taken modulo the ring size, but it
    // may not be longer than the ring.
    if (n == 0 || params.slots == 0 || params.slots > n || params.firstSlot >= n) {
        err = "the record does not fit into the ring";
        return false;
    }
    const card::ServiceSector cardSector = CardSector();
    // A zero clock in the spec is still written as zero, but the cycle counts are computed with
    // the default clock.
    const double f = params.f_cclk_copy != 0 ? params.f_cclk_copy : card::kDefaultCclk;
    std::unique_ptr<StreamSource> stream;
    if (params.media) {
        stream = std::make_unique<StreamSource>(
            *params.media, uint64_t{params.slots} * kDataSectors * 512, params.soundInStep);
    }
    std::vector<uint8_t> slotBytes(size_t{card::kSlotSectors} * 512);
    // The recorder's way: it starts at the record's chosen place and drives along a gentle
    // curve at a speed that swings around the chosen one.
    double latitude = params.latitude, longitude = params.longitude, lastSeconds = 0;
    for (uint32_t k = 0; k < params.slots; ++k) {
        const uint32_t slot = (params.firstSlot + k) % n;
        // Without a stream, slot k is stamped (k + 1) * secondsPerSlot. With a stream, it gets the
        // media time of the boxes completed within the slot.
        double seconds = (k + 1) * params.secondsPerSlot;
        if (stream) {
            stream->Fill(slotBytes.data(), size_t{kDataSectors} * 512);
            seconds = stream->Time();
        }
        // The recorder copies its settings from the card's sector into every slot's.
        card::ServiceSector ss = cardSector;
        std::memcpy(ss.data(), card::kSignature, sizeof card::kSignature);
        ss.set_ss_version(params.ss_version);
        uint32_t label = params.firstLabel + k;
        if (params.labelJumpAt >= 0 && k >= static_cast<uint32_t>(params.labelJumpAt)) {
            label += params.labelJump;
        }
        ss.set_serv_label_number(label);
        // Example: one slot with bssRecstate 1 gives 5. Three slots give 1, 2 and 4.
        uint8_t recstate = k == 0 ? params.bssRecstate : 2;
        if (k + 1 == params.slots) {
            recstate = static_cast<uint8_t>((k == 0 ? recstate : 0) | 4);
        }
        ss.set_recstate(recstate);
        ss.set_firmware_version(params.firmware_version);
        ss.set_ye(static_cast<uint8_t>(params.year - 2000));
        ss.set_mo(static_cast<uint8_t>(params.month));
        ss.set_md(static_cast<uint8_t>(params.day));
        ss.set_ho(static_cast<uint8_t>(params.hour));
        ss.set_mi(static_cast<uint8_t>(params.minute));
        ss.set_se(static_cast<uint8_t>(params.second));
        ss.set_f_cclk_copy(params.f_cclk_copy);
        // Example: with f at 1000000 and seconds 2.0, this is startrec_cycles + 2000000.
        ss.set_cycles(params.startrec_cycles + static_cast<uint64_t>(std::llround(f * seconds)));
        ss.set_dev_uid(params.dev_uid);
        // The arithmetic is signed, so a negative step lowers the reading: 3000, 2999, 2998 and so
        // on.
        ss.set_battery_adc(static_cast<uint32_t>(static_cast<int64_t>(params.batteryAdc) +
                                                 int64_t{params.batteryStep} * k));
        // Without media, the sector still claims D1 pictures and 48 kHz mono sound. The bitrate
        // depends only on the width.
        const int width = params.media ? params.media->params.width : 720;
        const int height = params.media ? params.media->params.height : 576;
        ss.set_vbitrate(width >= 720 ? 2'000'000 : 768'000);
        ss.set_resolution_x(static_cast<uint16_t>(width));
        ss.set_resolution_y(static_cast<uint16_t>(height));
        ss.set_scale_flags(0x02);
        ss.set_audio_param1(params.media ? static_cast<uint32_t>(params.media->params.sampleRate)
                                         : 48000);
        ss.set_audio_param2(params.media ? static_cast<uint16_t>(params.media->params.channels)
                                         : 1);
        ss.set_audio_param3(16);
        // The configuration area is cleared first, then the video box and the audio box are
        // written back to back.
        std::memset(ss.data() + card::ServiceSector::kConfigOffset, 0,
                    card::ServiceSector::kConfigSize);
        if (params.media) {
            uint8_t* config = ss.data() + card::ServiceSector::kConfigOffset;
            std::memcpy(config, params.media->videoConfigBox.data(),
                        params.media->videoConfigBox.size());
            std::memcpy(config + params.media->videoConfigBox.size(),
                        params.media->audioConfigBox.data(), params.media->audioConfigBox.size());
        }
        ss.set_startrec_cycles(params.startrec_cycles);
        ss.set_poweron_uid0(params.poweron_uid0);
        ss.set_imei_sn(params.imei_sn);
        // Speed swings by up to 30 % on a sine of the slot index, and the course turns 3 degrees
        // per slot, wrapped into 0..360.
        const double knots = params.speedKnots * (1 + 0.3 * std::sin(k / 5.0));
        const double course = std::fmod(params.courseDeg + 3.0 * k + 360, 360);
        // Knots are turned into metres per second (1852 / 3600) and multiplied by the time since
        // the last slot. Example: 30 knots over 2 s is about 30.9 m. One degree of latitude is
        // taken as 111320 m, and the longitude step is scaled by the cosine of the latitude that
        // has just been updated.
        const double metres = knots * 1852 / 3600 * (seconds - lastSeconds);
        constexpr double kPi = 3.14159265358979323846;
        latitude += metres * std::cos(course * kPi / 180) / 111'320;
        longitude +=
            metres * std::sin(course * kPi / 180) / (111'320 * std::cos(latitude * kPi / 180));
        lastSeconds = seconds;
        const std::string position =
            PositionText(params, k, seconds, latitude, longitude, knots, course);
        std::memset(ss.data() + card::ServiceSector::kPositionOffset, 0,
                    card::ServiceSector::kPositionSize);
        std::memcpy(ss.data() + card::ServiceSector::kPositionOffset, position.data(),
                    std::min(position.size(), card::ServiceSector::kPositionSize));
        bool ok = false;
        // With a stream, the service sector goes into the slot's last sector and the whole slot is
        // written in one call. Without a stream, only the service sector is written and the data
        // sectors are left as they were.
        if (stream) {
            std::memcpy(slotBytes.data() + size_t{kDataSectors} * 512, ss.data(), 512);
            ok = WriteAreaSectors(slot * card::kSlotSectors, card::kSlotSectors, slotBytes.data());
        } else {
            ok = WriteSlotServiceSector(slot, ss);
        }
        // A failure leaves the slots already written on the card and the card's service sector
        // unchanged.
        if (!ok) {
            err = "cannot write slot " + std::to_string(slot);
            return false;
        }
    }
    // The loop does not change the card's sector, so this copy still holds the ring as it was
    // before the record.
    card::ServiceSector ss = CardSector();
    const uint32_t rsr = ss.rsr_sectnum();
    const bool empty = ss.rec_end_sectnum() == card::kUnset ||
                       ss.rec_bgn_sectnum() == card::kUnset ||
                       ss.rec_bgn_sectnum() == ss.rec_end_sectnum();
    if (empty) {
        // Example: with firstSlot 0 in a 100-slot ring, the beginning moves to slot 99. The end is
        // set to the record's last slot, so firstSlot 98 with 5 slots ends at slot 2.
        ss.set_rec_bgn_sectnum(rsr + ((params.firstSlot + n - 1) % n) * card::kSlotSectors);
    }
    ss.set_rec_end_sectnum(rsr + ((params.firstSlot + params.slots - 1) % n) * card::kSlotSectors);
    if (!WriteCardSector(ss)) {
        err = "cannot write the card's service sector";
        return false;
    }
    return true;
}

bool CreateImageDir(const std::string& directory, const std::vector<uint64_t>& areaFileBytes,
                    uint32_t rsrSectnum, std::string* error) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec || areaFileBytes.empty()) {
        *error = directory + ": cannot create";
        return false;
    }
    // The first size sets the standard file length and the last sets the last file's length.
    // Example: 64, 64 and 32 MiB give 131072 and 65536 sectors and an area of 327680.
    const uint32_t stdSectors = static_cast<uint32_t>(areaFileBytes.front() / 512);
    const uint32_t last = static_cast<uint32_t>(areaFileBytes.back() / 512);
    const auto count = static_cast<uint32_t>(areaFileBytes.size());
    card::ServiceSector ss;
    card::InitServiceSector(ss, stdSectors * (count - 1) + last, stdSectors, last, count);
    ss.set_rsr_sectnum(rsrSectnum);
    // Each info file is 1024 bytes: the service sector, then zeros.
    std::vector<uint8_t> info(1024, 0);
    std::memcpy(info.data(), ss.data(), 512);
    auto write = [&](const std::string& name, const uint8_t* data, size_t size, uint64_t length) {
        const std::string path = (fs::path(directory) / name).string();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        // Area files are passed no data, so only ftruncate runs and the file becomes sparse at the
        // given length. The result of close is checked as well.
        bool ok = (size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) &&
                  ::ftruncate(fd, static_cast<off_t>(length)) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            *error = path + ": cannot write";
        }
        return ok;
    };
    if (!write("hc00info.hcf", info.data(), info.size(), info.size()) ||
        !write("hc01info.hcf", info.data(), info.size(), info.size())) {
        return false;
    }
    for (size_t i = 0; i < areaFileBytes.size(); ++i) {
        char name[32];
        // Area files are numbered from hcpt0000.hcf in the order of the sizes.
        std::snprintf(name, sizeof name, "hcpt%04zu.hcf", i);
        if (!write(name, nullptr, 0, areaFileBytes[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace tarvel::recsim
