#pragma once
// The range of a primary-address scan, carried in the block's one integer parameter.
inline constexpr int kLowestPrimary = 0;
inline constexpr int kHighestPrimary = 250;

inline constexpr int primary_scan_parameter(int first, int last) { return first | last << 8; }
inline constexpr int primary_scan_first(int parameter) { return parameter & 0xFF; }
inline constexpr int primary_scan_last(int parameter) { return parameter >> 8 & 0xFF; }
