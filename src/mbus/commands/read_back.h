#pragma once
// A setting whose acknowledgement was lost may have been made all the same: the device acts
// on the telegram and only its answer goes missing. A readout of the device tells.
#include "mbus/commands/command_block.h"

// "No Answer" or "Unknown" to a setting: worth reading the device once.
bool acknowledgement_lost(const CommandBlock& setting);

enum class ReadBack {
    shows_new_value,
    shows_other_value,  // shown names what the device shows instead
    no_answer,          // no valid data telegram came
    not_shown,          // the readout holds nothing of this setting
};

// What a GET_DATA readout of the device shows for the setting. rate: the line's rate during
// the readout, which after SET_BAUDRATE is the new one; an answer at it shows the new rate.
ReadBack read_back_setting(const CommandBlock& setting, const CommandBlock& readout, int rate, Text32& shown);
