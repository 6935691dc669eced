#pragma once
// The range of a primary-address scan, and whether it asks every address for data, carried in
// the block's one integer parameter.
inline constexpr int kLowestPrimary = 0;
inline constexpr int kHighestPrimary = 250;

// full: REQ_UD2 also where SND_NKE stays silent, for devices that answer only the request.
inline constexpr int primary_scan_parameter(int first, int last, bool full = false) {
    return first | last << 8 | (full ? 1 << 16 : 0);
}
inline constexpr int primary_scan_first(int parameter) { return parameter & 0xFF; }
inline constexpr int primary_scan_last(int parameter) { return parameter >> 8 & 0xFF; }
inline constexpr bool primary_scan_full(int parameter) { return (parameter >> 16 & 1) != 0; }

struct SearchResult;
