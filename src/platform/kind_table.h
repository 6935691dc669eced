#pragma once
// Tables indexed by an enum of kinds: one row per kind, in the enum's order, each row naming
// its kind. Checked at compile time, so a missing or misplaced row stops the build instead of
// reading a zeroed row (a null function, an empty text) at run time:
//   static_assert(rows_in_kind_order(kRows, kCommandKinds), "kRows is indexed by CommandKind");
#include <cstddef>

template <typename Row, std::size_t N>
constexpr bool rows_in_kind_order(const Row (&rows)[N], int kinds) {
    if (static_cast<int>(N) != kinds) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].kind) != i) return false;
    }
    return true;
}
