#pragma once
// "Format card" in the windows: the desktop's format dialog or mkfs.fat, run without a
// shell while the window stays live.

#include <functional>

class QWidget;

namespace tarvel::card {
class Card;
}

// Closes the card's volume and runs the format; `finished` runs afterwards in every case
// (the card window then reads the card again).
void FormatCard(QWidget* parent, tarvel::card::Card& card, std::function<void()> finished);
