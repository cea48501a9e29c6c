/*
 * Builds the world table as one UTF-8 HTML page: a fixed head and style, then either a note that
 * nobody has sent a score or a table with one row per stored score, in the order the caller gives.
 * Names and notes are converted from code page 1251 to UTF-8 and then escaped before they enter
 * the markup, and each date is shown in UTC.
 */
#include "server/world_page.h"

#include <ctime>

#include "codecs/cp1251.h"

namespace world {
namespace {

// Formats the time in UTC as day.month.year; 86400, for example, gives "02.01.1970". When gmtime_r
// cannot convert the time, the cell is left empty.
std::string Date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char text[16];
  std::strftime(text, sizeof text, "%d.%m.%Y", &tm);
  return text;
}

}  // namespace

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged: none of their bytes
// equals one of these five ASCII characters. For example, "a<b" becomes "a&lt;b".
std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RenderWorldPage(const std::vector<StoredScore>& rows) {
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Клевария: мировая таблица</title>\n"
      "<style>body{font-family:sans-serif;background:#e8f4fb;color:#123;margin:2em}"
      "table{border-collapse:collapse}th,td{padding:.3em .8em;border-bottom:1px solid #9bc}"
      "td.n{text-align:right}</style>\n"
      "</head>\n<body>\n<h1>Лучшие рыбаки мира</h1>\n";
  if (rows.empty()) {
    page += "<p>Пока никто не прислал свой улов.</p>\n";
  } else {
    page += "<p>✓: счёт проверен — игра, сыгранная заново по её записи, дала тот же улов.</p>\n";
    page +=
        "<table>\n<tr><th>№</th><th>Имя</th><th>Очки</th><th>Приписка</th><th>Дата</th>"
        "<th>Проверено</th></tr>\n";
    // Places come from the position in `rows`, counted from 1, so the caller's order is the
    // ranking and equal scores still get distinct places.
    int place = 0;
    for (const auto& row : rows) {
      // A verified row links its replay (beside this page, whatever path a proxy puts it on).
      const std::string id = std::to_string(row.id);
      // The href is relative, so it resolves beside this page. "&amp;" is the escaped "&" between
      // the query's parameters. The id comes from std::to_string and holds only digits and a sign,
      // so it needs no escaping.
      const std::string check =
          row.verified ? "<a href=\"replay?prg=Klevaria&amp;get=" + id +
                             "\" download=\"klevaria-" + id + ".kvr\">✓ повтор</a>"
                       : "";
      // Conversion comes before escaping because HtmlEscape expects UTF-8. The place and the score
      // are numbers and go in unescaped.
      page += "<tr><td class=\"n\">" + std::to_string(++place) + "</td><td>" +
              HtmlEscape(cp1251::ToUtf8(row.name)) + "</td><td class=\"n\">" +
              std::to_string(row.score) + "</td><td>" + HtmlEscape(cp1251::ToUtf8(row.add)) +
              "</td><td>" + Date(row.created) + "</td><td>" + check + "</td></tr>\n";
    }
    page += "</table>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace world
