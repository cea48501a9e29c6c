// The world table as a web page for the player's browser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/world_store.h"

namespace world {

// Makes text safe inside HTML element content and quoted attribute values.
std::string HtmlEscape(std::string_view utf8);

// UTF-8 HTML; names and notes arrive in code page 1251.
std::string RenderWorldPage(const std::vector<StoredScore>& rows);

}  // namespace world
