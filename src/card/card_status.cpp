#include "card/card_status.h"

#include <algorithm>

#include "media/texts.h"

namespace tarvel::card {

const char* StatusIconName(StatusIcon icon) {
    switch (icon) {
        case StatusIcon::Star:
            return "STAR";
        case StatusIcon::Empty:
            return "EMPTY";
        case StatusIcon::Osd:
            return "OSD";
        case StatusIcon::Ring:
            return "RING";
        case StatusIcon::Wall:
            return "WALL";
        case StatusIcon::Mic:
            return "MIC";
        case StatusIcon::Clock:
            return "CLOCK";
        case StatusIcon::Warning:
            return "WARNING";
    }
    return "EMPTY";
}

CardStateKind StateOf(const Card& card) {
    if (card.State().MarkedOut) {
        return CardStateKind::MarkedOut;
    }
    if (!card.State().DamagedFile.empty()) {
        return CardStateKind::Damaged;
    }
    if (card.ImageMode()) {
        return CardStateKind::NotCardImage;
    }
    return card.State().VolumeEmpty ? CardStateKind::NotMarkedOut : CardStateKind::NotFormatted;
}

CardStatusView ShowCardStatus(const Card& card) {
    CardStatusView v;
    v.state = StateOf(card);
    v.text = card.ImageMode() ? "SD-card image" : "Removable media " + card.DriveText();
    const std::string volumeSize = ByteSizeText(card.TotalSectors() * 512);
    switch (v.state) {
        case CardStateKind::NotFormatted:
            v.timer = StatusIcon::Warning;
            v.text += " is not formatted!\nVolume " + volumeSize;
            return v;
        case CardStateKind::NotMarkedOut:
            v.timer = StatusIcon::Warning;
            v.text += " is not marked out!\nVolume " + volumeSize;
            return v;
        case CardStateKind::Damaged:
            v.timer = StatusIcon::Warning;
            v.text += " is damaged!\n" + card.State().DamagedFile + " cannot be read";
            return v;
        case CardStateKind::NotCardImage: {
            v.timer = StatusIcon::Warning;
            const std::string missing =
                card.State().MissingFile.empty() ? "hc00info.hcf" : card.State().MissingFile;
            v.text = "The folder " + card.MediaPath() + " is not a card image:\n" + missing +
                     " is missing";
            return v;
        }
        case CardStateKind::MarkedOut:
            break;
    }
    const ServiceSector& ss = card.Buffer();
    v.text += " is marked out.\nRecords area: " +
              ByteSizeText(static_cast<int64_t>(card.State().AreaSectors) * 512) + " of " +
              volumeSize;
    const uint8_t q = ss.av_quality_level();
    v.quality[0] = StatusIcon::Star;
    v.quality[1] = q != 2 ? StatusIcon::Star : StatusIcon::Empty;
    v.quality[2] = (q != 1 && q != 2) ? StatusIcon::Star : StatusIcon::Empty;
    v.quality[3] = ss.osd_flags() != 0 ? StatusIcon::Osd : StatusIcon::Empty;
    v.loop = (ss.rec_mode_flags() & 1) ? StatusIcon::Ring : StatusIcon::Wall;
    v.audio = StatusIcon::Mic;
    switch (ss.audio_input_conf() & 3) {
        case 1:
            v.audioLabel = "AGC";
            break;
        case 2:
            v.audioLabel = "LINE";
            break;
        default:
            v.audioLabel = "MIC";
    }
    if (ss.audio_vox_level() & 15) {
        v.audioLabel += ", Vox " + std::to_string(ss.audio_vox_level() & 15);
    }
    bool timerSet = false;
    for (int t = 0; t < 3; ++t) {
        timerSet = timerSet || ss.timer(t)[0] != 0;
    }
    v.timer = timerSet ? StatusIcon::Clock : StatusIcon::Empty;
    return v;
}

int CardUsageView::FillRight(int width) const {
    if (!marked || areaSectors == 0) {
        return 1;
    }
    return 1 + static_cast<int>(static_cast<int64_t>(width - 2) * occupiedSectors / areaSectors);
}

CardUsageView ShowCardUsage(const Card& card, bool showFree) {
    CardUsageView u;
    if (StateOf(card) != CardStateKind::MarkedOut) {
        u.text = std::string(36, '=');
        return u;
    }
    u.marked = true;
    const ServiceSector& ss = card.Buffer();
    int32_t occupied = static_cast<int32_t>(ss.rec_end_sectnum() - ss.rec_bgn_sectnum());
    int64_t area = card.State().AreaSectors;
    int64_t occ = occupied;
    if (occ < 0) {
        occ += area;
    }
    // Bounds that do not fit the area found (a service sector of a larger ring) never show
    // more than the whole area, nor less than nothing.
    occ = std::clamp<int64_t>(occ, 0, area);
    u.occupiedSectors = occ;
    u.areaSectors = area;
    u.text = showFree ? " Free: " + ByteSizeText((area - occ) * 512)
                      : " Occup.: " + ByteSizeText(occ * 512);
    u.text += " of " + ByteSizeText(area * 512);
    return u;
}

std::string InformationDumpText(const ServiceSector& ss) {
    auto s32 = [](uint32_t v) { return std::to_string(static_cast<int32_t>(v)); };
    RingValues r = DeriveRingValues(ss);
    std::string t = "rec_bgn/end_sectnum: [" + s32(ss.rec_bgn_sectnum()) + " : " +
                    s32(ss.rec_end_sectnum()) + "]";
    t += "\n == [" + s32(r.BeginSlot) + "ss : " + s32(r.EndSlot) + "ss]";
    t += "\n N_sectors_in_rsr = " + s32(ss.N_sectors_in_rsr()) + " = " +
         s32(ss.N_sectors_in_rsr() / kSlotSectors) + "ss\n rsr_sectnum = " + s32(ss.rsr_sectnum());
    t += "\n serv_label_number = " + s32(ss.serv_label_number());
    t += "\n recstate = " + RecStateText(ss.recstate());
    return t;
}

}  // namespace tarvel::card
