#pragma once
// The eight 15 x 15 status pictures of the card window ("STAR" .. "WARNING").

#include <QPixmap>

#include "card/card_status.h"

inline constexpr int kStatusIconSize = 15;

// The picture of `icon`, drawn on `background` (the pictures are not transparent).
QPixmap StatusIconPixmap(tarvel::card::StatusIcon icon, const QColor& background);
