#include "engine/image_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codecs/cp1251.h"

namespace {

// Windows' classic scheme, so a library keyed with a system colour keys a familiar value.
constexpr std::uint32_t kSystemColors[31] = {
    0xD4D0C8, 0x3A6EA5, 0x0A246A, 0x808080, 0xD4D0C8, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xD4D0C8, 0xD4D0C8, 0x808080, 0x0A246A, 0xFFFFFF, 0xD4D0C8,
    0x808080, 0x808080, 0x000000, 0xD4D0C8, 0xFFFFFF, 0x404040, 0xD4D0C8, 0x000000,
    0xFFFFE1, 0xB5B5B5, 0x000080, 0xA6CAF0, 0xC0C0C0, 0x316AC5, 0xD4D0C8};

// Lower case in the code page the names were written in, so Cyrillic names match too.
std::string LowerKey(std::string_view utf8) {
  std::string s = cp1251::FromUtf8(utf8);
  for (char& ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF)) {
      c += 32;
    } else if (c == 0xA8) {
      c = 0xB8;
    }
    ch = static_cast<char>(c);
  }
  return s;
}

}  // namespace

platform::TColor SystemColor(int index) {
  if (index < 0 || index > 30) return 0;
  const std::uint32_t rgb = kSystemColors[index];
  return platform::RGB(rgb >> 16, (rgb >> 8) & 255, rgb & 255);
}

platform::TColor ResolveColor(std::uint32_t color) {
  if (color & 0x80000000u) return SystemColor(static_cast<int>(color & 0xFF));
  return color & 0xFFFFFF;
}

// --- TPictureCollectionItem ---

void TPictureCollectionItem::SetName(std::string name) {
  name_ = std::move(name);
  owner_.Rehash(owner_.IndexOf(this));
}

void TPictureCollectionItem::SetTransparentColor(std::uint32_t color) {
  transparent_color_ = color;
  if (!surfaces_.empty()) Restore();
}

int TPictureCollectionItem::Width() const {
  return PatternWidth > 0 ? PatternWidth : Picture.Width();
}

int TPictureCollectionItem::Height() const {
  return PatternHeight > 0 ? PatternHeight : Picture.Height();
}

int TPictureCollectionItem::PatternCount() const {
  if (!surfaces_.empty()) return static_cast<int>(frames_.size());
  // A pattern size of 0 stands for the whole picture; dividing by it would be meaningless.
  auto cells = [](int picture, int pattern, int skip) {
    const int cell = pattern + skip;
    if (cell <= 0) return 0;
    int n = picture / cell;
    if (picture - n * cell == pattern) ++n;
    return n;
  };
  return cells(Picture.Width(), Width(), SkipWidth) * cells(Picture.Height(), Height(), SkipHeight);
}

void TPictureCollectionItem::Initialize() {
  if (initialized_) return;
  platform::DrawSurface* s = owner_.Surface();
  initialized_ = s != nullptr && s->CanDraw();
}

void TPictureCollectionItem::Finalize() {
  frames_.clear();
  surfaces_.clear();
  initialized_ = false;
}

bool TPictureCollectionItem::MakeSurface(const platform::Rect& part) {
  platform::Image img;
  img.width = part.Width();
  img.height = part.Height();
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  for (int y = 0; y < img.height; ++y) {
    const auto* src =
        &Picture.image
             .pixels[static_cast<std::size_t>(part.top + y) * Picture.image.width + part.left];
    std::copy(src, src + img.width, &img.pixels[static_cast<std::size_t>(y) * img.width]);
  }
  auto texture =
      owner_.Surface()->CreateTexture(img, Transparent, ResolveColor(transparent_color_));
  if (texture == nullptr) return false;
  surfaces_.push_back(std::move(texture));
  return true;
}

// One display copy of the whole picture carries every frame: the frames and their order are
// those of cutting the picture into cells, and a modern surface has no need for tiles.
void TPictureCollectionItem::Restore() {
  if (Picture.Empty()) return;
  Initialize();
  if (!initialized_) return;
  frames_.clear();
  surfaces_.clear();

  const int w = Width(), h = Height();
  const int pw = Picture.Width(), ph = Picture.Height();
  const platform::Rect whole{0, 0, pw, ph};
  if (w == pw && h == ph) {
    if (MakeSurface(whole)) frames_.push_back({whole, 0});
    return;
  }
  const int cw = w + SkipWidth, ch = h + SkipHeight;
  const int columns = cw > 0 ? (pw + SkipWidth) / cw : 0;
  const int rows = ch > 0 ? (ph + SkipHeight) / ch : 0;
  if (columns <= 0 || rows <= 0 || !MakeSurface(whole)) return;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      frames_.push_back({{cw * c, ch * r, cw * c + w, ch * r + h}, 0});
    }
  }
}

const TPictureCollectionItem::Frame* TPictureCollectionItem::FrameAt(int pattern) const {
  if (!initialized_ || pattern < 0 || pattern >= static_cast<int>(frames_.size())) return nullptr;
  return &frames_[pattern];
}

void TPictureCollectionItem::Draw(platform::DrawSurface& dest, int x, int y, int pattern) const {
  if (const Frame* f = FrameAt(pattern)) dest.Draw(*surfaces_[f->surface], f->rect, x, y);
}

void TPictureCollectionItem::StretchDraw(platform::DrawSurface& dest, const platform::Rect& r,
                                         int pattern) const {
  if (const Frame* f = FrameAt(pattern)) dest.StretchDraw(*surfaces_[f->surface], f->rect, r);
}

void TPictureCollectionItem::DrawAdd(platform::DrawSurface& dest, const platform::Rect& r,
                                     int pattern, int alpha) const {
  if (const Frame* f = FrameAt(pattern)) dest.DrawAdd(*surfaces_[f->surface], f->rect, r, alpha);
}

void TPictureCollectionItem::DrawAlpha(platform::DrawSurface& dest, const platform::Rect& r,
                                       int pattern, int alpha) const {
  if (const Frame* f = FrameAt(pattern)) dest.DrawAlpha(*surfaces_[f->surface], f->rect, r, alpha);
}

void TPictureCollectionItem::DrawRotate(platform::DrawSurface& dest, int x, int y, int w, int h,
                                        int pattern, double cx, double cy, int angle) const {
  if (const Frame* f = FrameAt(pattern)) {
    dest.DrawRotate(*surfaces_[f->surface], f->rect, x, y, w, h, cx, cy, angle);
  }
}

// --- TPictureCollection ---

TPictureCollectionItem& TPictureCollection::Items(int index) const {
  if (index < 0 || index >= Count()) {
    throw EDXImageListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *items_[index];
}

int TPictureCollection::NameKey(std::string_view name) {
  const std::string s = LowerKey(name);
  const std::size_t n = s.size();
  std::size_t key = n * 16;
  if (n > 1) key += static_cast<unsigned char>(s[n - 2]) + static_cast<unsigned char>(s[0]);
  return static_cast<int>(key % 256);
}

int TPictureCollection::IndexOf(const TPictureCollectionItem* item) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i].get() == item) return i;
  }
  return -1;
}

void TPictureCollection::Rehash(int index) {
  if (index < 0) return;
  for (auto& chain : buckets_) std::erase(chain, index);
  auto& chain = buckets_[NameKey(items_[index]->Name())];
  chain.insert(chain.begin(), index);
}

TPictureCollectionItem& TPictureCollection::Find(std::string_view name) const {
  const std::string wanted = LowerKey(name);
  for (int index : buckets_[NameKey(name)]) {
    if (LowerKey(items_[index]->Name()) == wanted) return *items_[index];
  }
  throw EDXImageListError("Image '" + std::string(name) + "' not found");
}

TPictureCollectionItem& TPictureCollection::Add() {
  items_.push_back(std::make_unique<TPictureCollectionItem>(*this));
  Rehash(Count() - 1);
  return *items_.back();
}

void TPictureCollection::Clear() {
  items_.clear();
  for (auto& chain : buckets_) chain.clear();
}

void TPictureCollection::Assign(dxg::Library&& lib) {
  Clear();
  if (lib.has_color_table) ColorTable = lib.color_table;
  for (dxg::Entry& e : lib.entries) {
    TPictureCollectionItem& item = Add();
    item.Picture = std::move(e.picture);
    item.PatternHeight = e.PatternHeight;
    item.PatternWidth = e.PatternWidth;
    item.SkipHeight = e.SkipHeight;
    item.SkipWidth = e.SkipWidth;
    item.SystemMemory = e.SystemMemory;
    item.Transparent = e.Transparent;
    item.transparent_color_ = e.TransparentColor;
    item.SetName(std::move(e.Name));
  }
}

void TPictureCollection::MakeColorTable() {
  std::vector<const dxg::Picture*> pictures;
  for (const auto& item : items_) pictures.push_back(&item->Picture);
  ColorTable = dxg::MakeColorTable(pictures);
}

void TPictureCollection::Initialize(platform::DrawSurface& surface) {
  if (!surface.CanDraw()) throw EDXImageListError("TPictureCollection cannot be initialized");
  Finalize();
  surface_ = &surface;
  for (auto& item : items_) item->Initialize();
}

void TPictureCollection::Finalize() {
  for (auto& item : items_) item->Finalize();
  surface_ = nullptr;
}

void TPictureCollection::Restore() {
  for (auto& item : items_) item->Restore();
}

// --- TDXImageList ---

void TDXImageList::LoadFromFile(const std::string& path) {
  Items.Clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) throw EFOpenError("Cannot read file \"" + path + "\". " + std::strerror(err));

  dxg::Library lib;
  std::exception_ptr error;
  try {
    dxg::ReadLibrary(bytes, lib);
  } catch (const std::exception&) {
    error = std::current_exception();  // the entries read so far are kept
  }
  Items.Assign(std::move(lib));
  if (attached_ != nullptr && attached_->CanDraw()) {
    Items.Initialize(*attached_);
    Items.Restore();
  }
  if (error) std::rethrow_exception(error);
}

void TDXImageList::SurfaceInitialized(platform::DrawSurface& surface) {
  attached_ = &surface;
  Items.Initialize(surface);
  Items.Restore();
}

void TDXImageList::SurfaceFinalized() {
  Items.Finalize();
  attached_ = nullptr;
}

void TDXImageList::SurfaceRestored() { Items.Restore(); }
