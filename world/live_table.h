// The tables of live fish and live objects (FishTable, ObjTable): entries 1 .. count hold the
// live sprites, and identifiers cycle 1 .. limit skipping any a live sprite holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace live_table {

// A sprite that is gone leaves its entry; the ones after it close up.
template <class T>
void Forget(std::array<T*, 11>& table, std::uint8_t& count, const T* sprite) {
  const int n = std::min<int>(count, 10);
  for (int i = 1; i <= n; ++i) {
    if (table[i] != sprite) continue;
    for (int j = i; j < n; ++j) table[j] = table[j + 1];
    table[n] = nullptr;
    --count;
    return;
  }
}

// The next identifier after `counter` in 1 .. limit that no live sprite of the table holds.
template <class T>
std::uint8_t NextFreeId(std::uint8_t& counter, int limit, const std::array<T*, 11>& table,
                        std::uint8_t count) {
  const int n = std::min<int>(count, 10);
  for (int tries = 0; tries < limit; ++tries) {
    counter = static_cast<std::uint8_t>(counter >= limit ? 1 : counter + 1);
    bool taken = false;
    for (int i = 1; i <= n; ++i) taken = taken || (table[i] && table[i]->NetId == counter);
    if (!taken) break;
  }
  return counter;
}

}  // namespace live_table
