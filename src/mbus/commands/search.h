#pragma once
// One probe of the secondary-address walk, for the command body and its tests.
#include <cstdint>

#include "mbus/link/frame.h"

inline constexpr int kSearchMaskBytes = 8;

// Makes one probe from the walk's position (reset when first_step is set, which it clears) and
// writes the probed mask, in display order, to mask_out. False when the walk has ended.
bool search_step(bool& first_step, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]);
