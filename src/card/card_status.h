#pragma once
// What the card window shows about a card, as data: the state text, the status icons,
// the usage text and bar, and the information dump. Front ends only draw it.

#include <cstdint>
#include <string>

#include "card/card.h"

namespace tarvel::card {

enum class CardStateKind {
    MarkedOut,
    NotMarkedOut,
    NotFormatted,
    Damaged,       // one of the card's files is there but cannot be read
    NotCardImage,  // an image directory that lacks the card's files
};

enum class StatusIcon { Star, Empty, Osd, Ring, Wall, Mic, Clock, Warning };

// Resource name of an icon ("STAR" .. "WARNING").
const char* StatusIconName(StatusIcon icon);

struct CardStatusView {
    CardStateKind state = CardStateKind::NotFormatted;
    std::string text;  // lines separated by '\n'
    StatusIcon quality[4] = {StatusIcon::Empty, StatusIcon::Empty, StatusIcon::Empty,
                             StatusIcon::Empty};  // at x = 0, 15, 30, 45
    StatusIcon loop = StatusIcon::Empty;
    StatusIcon audio = StatusIcon::Empty;
    StatusIcon timer = StatusIcon::Empty;
    std::string audioLabel;
};

CardStateKind StateOf(const Card& card);
CardStatusView ShowCardStatus(const Card& card);

struct CardUsageView {
    std::string text;
    // The bar's filled share is occupied / area (the occupied share whichever text shows).
    int64_t occupiedSectors = 0;
    int64_t areaSectors = 0;
    bool marked = false;

    // Right edge of the filled rectangle for a bar image `width` pixels wide (the fill runs
    // from x = 1); 1 means nothing is filled.
    int FillRight(int width) const;
};

CardUsageView ShowCardUsage(const Card& card, bool showFree);

// The dump behind Ctrl+I on the main button, built from the service sector buffer.
std::string InformationDumpText(const ServiceSector& ss);

}  // namespace tarvel::card
