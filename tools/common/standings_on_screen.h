// The standings as the last frame showed them, read off the texts it drew: the final table
// (with its "OK") or the small table during play, one row per line of the table, top to bottom.
// What the player reads, not a table rebuilt from the game's state.
#pragma once

#include <string>
#include <vector>

#include "platform/headless_host.h"

namespace tools {

struct ShownRow {
  // The row's texts other than the name, left to right, without their padding: rank, wins,
  // score, missed points and net score in the final table; rank and score during play.
  std::vector<std::string> cells;
  std::string name;  // as drawn, spaces and all
};

struct ShownStandings {
  bool final = false;
  std::vector<ShownRow> rows;
};

inline ShownStandings StandingsOnScreen(const std::vector<platform::DrawnText>& texts) {
  ShownStandings shown;
  for (const auto& t : texts)
    shown.final = shown.final || (t.x == 380 && t.y == 400 && t.text == "OK");
  // Where the table's rows begin and how far apart they are, and the columns left to right.
  const int top = shown.final ? 140 : 70;
  const int step = shown.final ? 30 : 15;
  const int name_x = shown.final ? 120 : 20;
  const std::vector<int> columns =
      shown.final ? std::vector<int>{70, 120, 320, 390, 520, 620} : std::vector<int>{10, 20, 70};
  for (int i = 0; i < 6; ++i) {
    ShownRow row;
    bool drawn = false;
    for (int x : columns) {
      for (const auto& t : texts) {
        if (t.x != x || t.y != top + step * i) continue;
        drawn = true;
        if (x == name_x) {
          row.name = t.text;
        } else {
          const auto first = t.text.find_first_not_of(' ');
          const auto last = t.text.find_last_not_of(' ');
          row.cells.push_back(first == std::string::npos ? ""
                                                         : t.text.substr(first, last - first + 1));
        }
      }
    }
    if (!drawn) break;
    shown.rows.push_back(row);
  }
  return shown;
}

// "row CELL ... NAME": the name last, so that a name with spaces reads back whole.
inline std::string RowLine(const ShownRow& row) {
  std::string line = "row";
  for (const std::string& cell : row.cells) line += " " + cell;
  return line + " " + row.name;
}

}  // namespace tools
