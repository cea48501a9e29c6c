// dxgdump FILE.dxg [--sheet OUT.png]: lists a library's entries and draws every frame of every
// entry, labelled with its index and name, onto contact sheet pages OUT.png, OUT-2.png, ...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/image_list.h"

namespace {

// Frames are drawn into square cells of this size.
constexpr int kCell = 72;   // frames are scaled down to fit this square
constexpr int kLabel = 16;  // height of an entry's label line
// Gap at the page edges and between cells, so each cell takes kCell + kMargin = 78 pixels across
// and down.
constexpr int kMargin = 6;

// The listing's key column: the transparent colour, after ResolveColor, as #RRGGBB, or "-" for an
// entry drawn opaque.
std::string KeyText(const TPictureCollectionItem& item) {
  if (!item.Transparent) return "-";
  const platform::TColor c = ResolveColor(item.TransparentColor());
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", platform::RedOf(c), platform::GreenOf(c),
                platform::BlueOf(c));
  return buf;
}

// Page 1 keeps the given name; later pages put -N before the extension and always end in .png, so
// "sheet.png" and "sheet" both give "sheet-3.png" for page 3.
std::string PageName(const std::string& base, int page) {
  if (page == 1) return base;
  const auto dot = base.rfind('.');
  const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  return stem + "-" + std::to_string(page) + ".png";
}

}  // namespace

int main(int argc, char** argv) {
  // One argument only lists; three, with --sheet second, also draw the pages; anything else exits
  // 2.
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--sheet") == 0)) {
    std::fprintf(stderr, "usage: dxgdump FILE.dxg [--sheet OUT.png]\n");
    return 2;
  }
  auto surface = platform::CreateHeadlessSurface();
  TDXImageList list;
  try {
    list.SurfaceInitialized(*surface);
    list.LoadFromFile(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dxgdump: %s (%d entries read before)\n", e.what(), list.Items.Count());
    // A load that fails partway still lists and draws the entries read before it; only a library
    // with none exits 1.
    if (list.Items.Count() == 0) return 1;
  }

  std::printf("%5s  %-16s %9s %9s %6s %8s  %s\n", "index", "name", "picture", "frame", "frames",
              "key", "format");
  for (int i = 0; i < list.Items.Count(); ++i) {
    const TPictureCollectionItem& item = list.Items.Items(i);
    const auto& pic = item.Picture;
    const std::string size = std::to_string(pic.Width()) + "x" + std::to_string(pic.Height());
    const std::string frame = std::to_string(item.Width()) + "x" + std::to_string(item.Height());
    const std::string format = pic.class_name.empty()
                                   ? "none"
                                   : pic.class_name + " " + std::to_string(pic.bit_count) + "bit";
    std::printf("%5d  %-16s %9s %9s %6d %8s  %s\n", i, item.Name().c_str(), size.c_str(),
                frame.c_str(), item.PatternCount(), KeyText(item).c_str(), format.c_str());
  }
  if (argc != 4) return 0;

  const int page_w = platform::DrawSurface::kWidth, page_h = platform::DrawSurface::kHeight;
  int page = 1, x = kMargin, y = kMargin;
  // Each page starts cleared with the font set again and the cursor at the top-left margin.
  auto new_page = [&] {
    surface->Fill(platform::RGB(64, 64, 72));
    surface->SetFont({"Arial", 9, true, platform::RGB(255, 255, 255)});
    x = kMargin;
    y = kMargin;
  };
  auto save = [&] {
    const std::string name = PageName(argv[3], page);
    if (!surface->SavePng(name)) {
      std::fprintf(stderr, "dxgdump: cannot write %s\n", name.c_str());
      return false;
    }
    std::printf("wrote %s\n", name.c_str());
    return true;
  };
  new_page();
  for (int i = 0; i < list.Items.Count(); ++i) {
    const TPictureCollectionItem& item = list.Items.Items(i);
    const int frames = item.PatternCount();
    // Cells per row: a page 640 wide would fit (640 - 12) / 78 = 8.
    const int per_row = (page_w - 2 * kMargin) / (kCell + kMargin);
    // At least one row, so an entry with no frames still keeps its label and a row of space; 10
    // frames at 8 per row take 2 rows.
    const int rows = std::max(1, (frames + per_row - 1) / per_row);
    const int need = kLabel + rows * (kCell + kMargin);
    // An entry that does not fit starts a new page, unless the page is still empty, so an entry
    // taller than a page is drawn on it rather than pushing out page after page.
    if (y + need > page_h && y > kMargin) {
      if (!save()) return 1;
      ++page;
      new_page();
    }
    surface->TextOut(kMargin, y, std::to_string(i) + "  " + item.Name());
    y += kLabel;
    for (int f = 0; f < frames; ++f) {
      const int w = item.Width(), h = item.Height();
      // Small frames grow by whole steps so their pixels stay sharp; large ones shrink to fit.
      double scale = static_cast<double>(kCell) / std::max(w, h);
      if (scale > 1) scale = std::floor(scale);
      // A 16x8 frame gets 72 / 16 = 4.5, floored to 4, and is drawn 64x32; a 200x100 frame gets
      // 0.36 and is drawn 72x36; each side is kept at one pixel or more.
      const int dw = std::max(1, static_cast<int>(w * scale));
      const int dh = std::max(1, static_cast<int>(h * scale));
      const int cx = kMargin + (f % per_row) * (kCell + kMargin);
      const int cy = y + (f / per_row) * (kCell + kMargin);
      if (cy + kCell > page_h) break;  // a sheet taller than a page shows its first frames
      surface->SetPen(platform::RGB(110, 110, 120), 1);
      // The outline lies one pixel outside the cell, so it never covers the frame drawn inside it.
      surface->Rectangle(cx - 1, cy - 1, cx + kCell + 1, cy + kCell + 1);
      item.StretchDraw(*surface, {cx, cy, cx + dw, cy + dh}, f);
    }
    // The cursor moves past all the entry's rows, including any cut off at the page bottom.
    y += rows * (kCell + kMargin);
  }
  // The last page is always saved; a write that fails exits 1.
  return save() ? 0 : 1;
}
