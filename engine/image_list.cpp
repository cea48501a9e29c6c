/*
 * Loads image libraries from disk and turns their entries into drawable items. LoadFromFile parses
 * a file while skipping pixels, records where each picture's bytes lie together with a hash of
 * them, and an item rereads those bytes when it first needs a texture. TPictureCollection owns the
 * items, finds them by case-insensitive name through hash buckets of item indexes, and lends them
 * its drawing surface. Items must be initialised against a surface that can draw before Restore
 * cuts them into frames, and every draw call does nothing until then. TDXImageList ties the
 * collection to the surface's initialise, restore and finalise callbacks.
 */
#include "engine/image_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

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
  // Folds A–Z and bytes 0xC0–0xDF up by 32 and turns 0xA8 into 0xB8, so 'A' (0x41) becomes 'a'
  // (0x61) before names are compared or hashed.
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

// Stable within a run, which is all a check of bytes read again needs.
std::size_t HashOf(std::span<const std::uint8_t> bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

platform::TColor SystemColor(int index) {
  // Indexes outside 0–30 give 0 instead of reading past the table; each entry is 0xRRGGBB and is
  // split into its three channels for platform::RGB.
  if (index < 0 || index > 30) return 0;
  const std::uint32_t rgb = kSystemColors[index];
  return platform::RGB(rgb >> 16, (rgb >> 8) & 255, rgb & 255);
}

platform::TColor ResolveColor(std::uint32_t color) {
  // A set top bit marks a system colour numbered by the low byte, so 0xFF00000F resolves to
  // SystemColor(15); otherwise the top byte is dropped and the low 24 bits are used.
  if (color & 0x80000000u) return SystemColor(static_cast<int>(color & 0xFF));
  return color & 0xFFFFFF;
}

// --- LibraryFile ---

LibraryFile::~LibraryFile() { ::close(fd_); }

// Fills the whole span or fails. Partial reads resume where they stopped and EINTR retries;
// reaching the end of the file early sets errno to EIO so callers can report it through strerror.
bool LibraryFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file is shorter than it was
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// --- TPictureCollectionItem ---

void TPictureCollectionItem::SetName(std::string name) {
  name_ = std::move(name);
  // Moves the item to its new name's bucket. While the item is not yet in its owner's list,
  // IndexOf gives -1 and Rehash does nothing.
  owner_.Rehash(owner_.IndexOf(this));
}

void TPictureCollectionItem::SetTransparentColor(std::uint32_t color) {
  transparent_color_ = color;
  // Only an item that already holds a texture is rebuilt so the new key colour takes effect;
  // otherwise the colour is picked up when the texture is first made.
  if (!surfaces_.empty()) Restore();
}

int TPictureCollectionItem::Width() const {
  // A pattern size of 0 or less means the whole picture.
  return PatternWidth > 0 ? PatternWidth : Picture.Width();
}

int TPictureCollectionItem::Height() const {
  return PatternHeight > 0 ? PatternHeight : Picture.Height();
}

int TPictureCollectionItem::PatternCount() const {
  if (!frames_.empty()) return static_cast<int>(frames_.size());
  // A pattern size of 0 stands for the whole picture; dividing by it would be meaningless.
  auto cells = [](int picture, int pattern, int skip) {
    const int cell = pattern + skip;
    if (cell <= 0) return 0;
    int n = picture / cell;
    // Counts cells of pattern plus skip, plus one more when the leftover exactly fits a pattern
    // without its trailing gap: picture 100, pattern 30 and skip 5 give 100 / 35 = 2 with
    // remainder 30, so 3.
    if (picture - n * cell == pattern) ++n;
    return n;
  };
  return cells(Picture.Width(), Width(), SkipWidth) * cells(Picture.Height(), Height(), SkipHeight);
}

void TPictureCollectionItem::Initialize() {
  if (initialized_) return;
  platform::DrawSurface* s = owner_.Surface();
  // Once true, initialized_ stays set until Finalize, even if the surface stops drawing later.
  initialized_ = s != nullptr && s->CanDraw();
}

void TPictureCollectionItem::Finalize() {
  frames_.clear();
  surfaces_.clear();
  copy_failed_ = false;
  initialized_ = false;
}

// One display copy of the whole picture carries every frame: the frames and their order are
// those of cutting the picture into cells, and a modern surface has no need for tiles.
void TPictureCollectionItem::Restore() {
  if (Picture.Empty()) return;
  Initialize();
  if (!initialized_) return;
  // Whether a texture existed is noted before clearing, so only items already in use get a new
  // texture at once; the others get one on their first draw.
  const bool in_use = !surfaces_.empty();
  frames_.clear();
  surfaces_.clear();
  copy_failed_ = false;

  const int w = Width(), h = Height();
  const int pw = Picture.Width(), ph = Picture.Height();
  if (w == pw && h == ph) {
    frames_.push_back({{0, 0, pw, ph}, 0});
  } else {
    // Adding one skip to the picture size lets the last column count without its trailing gap, as
    // in PatternCount. With pw 100, w 30 and skip 5, columns = 105 / 35 = 3, and column 2 spans x
    // 70 to 100. Every frame refers to surface 0.
    const int cw = w + SkipWidth, ch = h + SkipHeight;
    const int columns = cw > 0 ? (pw + SkipWidth) / cw : 0;
    const int rows = ch > 0 ? (ph + SkipHeight) / ch : 0;
    for (int r = 0; r < rows && columns > 0; ++r) {
      for (int c = 0; c < columns; ++c) {
        frames_.push_back({{cw * c, ch * r, cw * c + w, ch * r + h}, 0});
      }
    }
  }
  if (in_use) Prepare();
}

void TPictureCollectionItem::Prepare() {
  if (!frames_.empty()) SurfaceOf(frames_.front());
}

platform::Image TPictureCollectionItem::Pixels() const {
  // A picture loaded without pixels is reread from its file span. A failed read, a hash that
  // differs from the one taken at load time, or a decoding exception each yield an empty image
  // instead of throwing.
  if (Picture.HasPixels()) return Picture.image;
  if (!source_) return {};
  const FileSpan& span = *source_;
  std::vector<std::uint8_t> bytes(span.size);
  if (!span.file->ReadAt(span.offset, bytes) || HashOf(bytes) != span.hash) return {};
  try {
    return dxg::DecodePictureData(bytes).image;
  } catch (const std::exception&) {
    return {};
  }
}

const platform::Texture* TPictureCollectionItem::SurfaceOf(const Frame& frame) const {
  // One texture is made for the whole picture. After a failure, copy_failed_ stops further
  // attempts until Restore or Finalize clears it, so a broken picture does not reread the file on
  // every draw.
  if (surfaces_.empty() && !copy_failed_) {
    platform::DrawSurface* s = owner_.Surface();
    platform::Image pixels = Pixels();
    std::unique_ptr<platform::Texture> texture;
    if (s != nullptr && !pixels.Empty()) {
      texture = s->CreateTexture(std::move(pixels), Transparent, ResolveColor(transparent_color_));
    }
    if (texture == nullptr) {
      copy_failed_ = true;
    } else {
      surfaces_.push_back(std::move(texture));
      ++owner_.copies_made_;
    }
  }
  const auto at = static_cast<std::size_t>(frame.surface);
  return at < surfaces_.size() ? surfaces_[at].get() : nullptr;
}

const TPictureCollectionItem::Frame* TPictureCollectionItem::FrameAt(int pattern) const {
  // Returns null before initialisation or for a pattern outside the built frames, which makes
  // every draw variant a no-op.
  if (!initialized_ || pattern < 0 || pattern >= static_cast<int>(frames_.size())) return nullptr;
  return &frames_[pattern];
}

void TPictureCollectionItem::Draw(platform::DrawSurface& dest, int x, int y, int pattern) const {
  if (const Frame* f = FrameAt(pattern)) {
    if (const platform::Texture* t = SurfaceOf(*f)) dest.Draw(*t, f->rect, x, y);
  }
}

void TPictureCollectionItem::StretchDraw(platform::DrawSurface& dest, const platform::Rect& r,
                                         int pattern) const {
  if (const Frame* f = FrameAt(pattern)) {
    if (const platform::Texture* t = SurfaceOf(*f)) dest.StretchDraw(*t, f->rect, r);
  }
}

void TPictureCollectionItem::DrawAdd(platform::DrawSurface& dest, const platform::Rect& r,
                                     int pattern, int alpha) const {
  if (const Frame* f = FrameAt(pattern)) {
    if (const platform::Texture* t = SurfaceOf(*f)) dest.DrawAdd(*t, f->rect, r, alpha);
  }
}

void TPictureCollectionItem::DrawAlpha(platform::DrawSurface& dest, const platform::Rect& r,
                                       int pattern, int alpha) const {
  if (const Frame* f = FrameAt(pattern)) {
    if (const platform::Texture* t = SurfaceOf(*f)) dest.DrawAlpha(*t, f->rect, r, alpha);
  }
}

void TPictureCollectionItem::DrawRotate(platform::DrawSurface& dest, int x, int y, int w, int h,
                                        int pattern, double cx, double cy, int angle) const {
  if (const Frame* f = FrameAt(pattern)) {
    if (const platform::Texture* t = SurfaceOf(*f)) {
      dest.DrawRotate(*t, f->rect, x, y, w, h, cx, cy, angle);
    }
  }
}

// --- TPictureCollection ---

TPictureCollectionItem& TPictureCollection::Items(int index) const {
  // Unlike the draw calls, a bad index throws instead of being ignored.
  if (index < 0 || index >= Count()) {
    throw EDXImageListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *items_[index];
}

int TPictureCollection::NameKey(std::string_view name) {
  // Gives the bucket for the folded name: length times 16, plus the second-to-last and first
  // bytes, modulo 256. "ab" gives 32 + 97 + 97 = 226, "abc" gives 48 + 98 + 97 = 243, and a
  // one-byte name uses only its length.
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
  // Erasing from every bucket before inserting into one keeps each index in exactly one chain.
  // Front insertion means that among items with the same name, Find returns the one rehashed last.
  for (auto& chain : buckets_) std::erase(chain, index);
  auto& chain = buckets_[NameKey(items_[index]->Name())];
  chain.insert(chain.begin(), index);
}

TPictureCollectionItem& TPictureCollection::Find(std::string_view name) const {
  const std::string wanted = LowerKey(name);
  // Folded names are compared in full, because different names can share a bucket.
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
  // Buckets hold indexes into items_, so they are emptied with it to leave no stale index behind.
  for (auto& chain : buckets_) chain.clear();
}

void TPictureCollection::Assign(dxg::Library&& lib) {
  Clear();
  // A file without a colour table leaves the current table in place.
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
    // Set directly rather than through SetTransparentColor, since no texture exists after Clear.
    // The name is set last so the item is hashed under its final name.
    item.transparent_color_ = e.TransparentColor;
    item.SetName(std::move(e.Name));
  }
}

void TPictureCollection::AssignFromFile(dxg::Library&& lib, std::shared_ptr<const LibraryFile> from,
                                        std::span<const std::uint8_t> file) {
  std::vector<TPictureCollectionItem::FileSpan> spans;
  for (const dxg::Entry& e : lib.entries) {
    TPictureCollectionItem::FileSpan span{from, e.data_offset, e.data_size, 0};
    // Spans are taken before the Library is moved into Assign. The range check leaves the hash at
    // 0 for a span outside the buffer instead of hashing past its end.
    if (e.data_offset <= file.size() && e.data_size <= file.size() - e.data_offset) {
      span.hash = HashOf(file.subspan(e.data_offset, e.data_size));
    }
    spans.push_back(std::move(span));
  }
  Assign(std::move(lib));
  // spans[i] matches item i because Assign clears the list and then adds one item per entry in
  // order. Items with an empty picture get no source.
  for (int i = 0; i < Count(); ++i) {
    if (!items_[i]->Picture.Empty()) items_[i]->source_ = std::move(spans[i]);
  }
}

void TPictureCollection::MakeColorTable() {
  std::vector<const dxg::Picture*> pictures;
  for (const auto& item : items_) pictures.push_back(&item->Picture);
  ColorTable = dxg::MakeColorTable(pictures);
}

void TPictureCollection::Initialize(platform::DrawSurface& surface) {
  // A surface that cannot draw is rejected before any state changes. Finalize drops textures made
  // for an earlier surface, and surface_ is set before the items initialise because they ask the
  // owner for it.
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

void TPictureCollection::Prepare() {
  for (auto& item : items_) item->Prepare();
}

// --- TDXImageList ---

void TDXImageList::LoadFromFile(const std::string& path) {
  // Clearing first means an open or read failure leaves an empty list. The shared LibraryFile owns
  // the descriptor, so it stays open while any item keeps a span referring to it.
  Items.Clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  auto file = std::make_shared<const LibraryFile>(fd);
  // One buffer of the file's size: the library is large, and a growing one leaves holes behind.
  const auto unreadable = [&] {
    return EFOpenError("Cannot read file \"" + path + "\". " + std::strerror(errno));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw unreadable();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  // Asks for exactly st_size bytes, so a file that shrank after fstat fails here with EIO.
  if (!file->ReadAt(0, bytes)) throw unreadable();

  dxg::Library lib;
  std::exception_ptr error;
  try {
    // kSkip keeps only each picture's size, class and palette; the pixels are reread per item
    // through its file span.
    dxg::ReadLibrary(bytes, lib, dxg::Pixels::kSkip);
  } catch (const std::exception&) {
    error = std::current_exception();  // the entries read so far are kept
  }
  // Entries read before a parse error are still assigned and made drawable; the error is rethrown
  // only afterwards.
  Items.AssignFromFile(std::move(lib), std::move(file), bytes);
  if (attached_ != nullptr && attached_->CanDraw()) {
    Items.Initialize(*attached_);
    Items.Restore();
  }
  if (error) std::rethrow_exception(error);
}

void TDXImageList::SurfaceInitialized(platform::DrawSurface& surface) {
  // Remembered so that a later LoadFromFile can initialise new items against the same surface.
  attached_ = &surface;
  Items.Initialize(surface);
  Items.Restore();
}

void TDXImageList::SurfaceFinalized() {
  // Textures are released before the surface reference is dropped, and draws then do nothing until
  // the next SurfaceInitialized.
  Items.Finalize();
  attached_ = nullptr;
}

void TDXImageList::SurfaceRestored() { Items.Restore(); }
