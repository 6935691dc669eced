#pragma once
// The module parameter view: device kinds, parameter rows and their values.

// The window's names of the kinds that mbus/commands/device_kind.h recognises.
inline constexpr const char* kKindTemperature = "Z/U-Zizizezuv";
inline constexpr const char* kKindPulse = "V0/O-Zideradev";
inline constexpr const char* kKindOther = "Appareil tiers";

// The window's name of the kind of a secondary-address text (Windows-1252; the names are
// plain ASCII).
const char* device_kind_of(const char* secondary_address);
// Replaces the rows of the parameter list by the names of the kind, values empty.
void build_parameter_rows(const char* kind);
// Fills the values from the readout that current_command designates. Runs on the
// user-interface thread (the worker calls it through toolkit::send).
void fill_parameter_values();
// Hides the baud, address, offset and sensor panels.
void hide_parameter_panels();
