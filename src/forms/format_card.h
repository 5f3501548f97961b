#pragma once
// "Format card" in the windows: the question, then the format as a job (mkfs.fat on the held
// medium, or UDisks2), while the window stays live; its outcome is shown when it ends.

#include <functional>

class QWidget;

namespace tarvel::card {
class Card;
}

// Asks the question and, on Yes, formats the medium the card holds open. `finished` runs on
// the interface thread once nothing more will happen (the card window then reads the card
// again); it never runs after `parent` is gone.
void FormatCard(QWidget* parent, tarvel::card::Card& card, std::function<void()> finished);
