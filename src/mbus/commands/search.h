#pragma once
// One probe of the secondary-address walk, for the command body and its tests.
#include <cstdint>

#include "mbus/commands/command_block.h"
#include "mbus/link/frame.h"

inline constexpr int kSearchMaskBytes = 8;

// Makes one probe from the walk's position (reset when first_step is set, which it clears) and
// writes the probed mask, in display order, to mask_out. False when the walk has ended.
bool search_step(bool& first_step, LinkContext& link, uint8_t mask_out[kSearchMaskBytes]);

// Shared by the searches: a step's result goes to the block under the publication lock, and
// the device in last_secondary_address / last_primary_address joins the table (counted also
// when the table is full).
void publish_search(CommandBlock& block, const SearchResult& result);
void add_found_device(SearchResult& result);
