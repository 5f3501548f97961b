#pragma once
// Cards damaged in the ways users bring them, made at test time: FAT images and card image
// directories with records written by the recorder simulator, then broken.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarvel::walk {

struct DamagedCard {
    const char* name;  // a test name: letters, digits and '_'
    // Makes the card in `dir`; its path.
    std::function<std::string(const test::TempDir& dir)> make;
    // How far a walk of the windows gets on it.
    enum class Reach {
        Message,     // a message instead of the card window
        CardWindow,  // the card window, with no records to list
        Preview,     // the records list with records, and their preview
        Pictures,    // ... where a picture is shown and analysed
    } reach;
};

const std::vector<DamagedCard>& DamagedCards();

// Test names and failure messages show the card's name.
inline void PrintTo(const DamagedCard& card, std::ostream* os) {
    *os << card.name;
}

}  // namespace tarvel::walk
