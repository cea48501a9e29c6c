// Image lists: named, framed pictures loaded from an image library file and turned into display
// copies on the drawing surface, drawn one frame at a time.
//
// Each picture is held once. An entry read from a library file keeps only its size, class and
// palette; its pixels are read from the file again when its display copy is made (on its first
// draw, or ahead of time by Prepare) and let go once the copy holds them. A copy that has to be
// made again (a restored surface, a new colour key) is made from the file the same way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dxg_reader.h"
#include "platform/surface.h"

class TPictureCollection;

// A library file that cannot be opened: the path and the file system's reason.
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Image '%s' not found" and "%s cannot be initialized".
class EDXImageListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An image library file held open while its list lives: the pictures are read from it again
// when their display copies are made, and a file replaced meanwhile (renamed over, as an update
// does) still gives the pictures that were loaded.
class LibraryFile {
 public:
  explicit LibraryFile(int fd) : fd_(fd) {}
  ~LibraryFile();
  LibraryFile(const LibraryFile&) = delete;
  LibraryFile& operator=(const LibraryFile&) = delete;
  // Fills `out` from `offset`; false (errno set) when the file cannot give all of it.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  int fd_;
};

// The fixed values we give the display's system colours (0xFF0000nn) when they key a picture.
platform::TColor SystemColor(int index);

// A `TransparentColor` value as the plain colour the display copy is keyed with.
platform::TColor ResolveColor(std::uint32_t color);

class TPictureCollectionItem {
 public:
  struct Frame {
    platform::Rect rect;
    int surface = 0;  // index into the entry's display surfaces
  };

  explicit TPictureCollectionItem(TPictureCollection& owner) : owner_(owner) {}

  const std::string& Name() const { return name_; }
  // Moves the entry to the head of its name's lookup chain.
  void SetName(std::string name);

  // Size, class and palette; the pixels only for a picture given from memory (Assign without a
  // file), which has nowhere else to come back from.
  dxg::Picture Picture;
  int PatternHeight = 0;
  int PatternWidth = 0;
  int SkipHeight = 0;
  int SkipWidth = 0;
  bool SystemMemory = false;
  bool Transparent = true;

  std::uint32_t TransparentColor() const { return transparent_color_; }
  // Re-keys the existing display surfaces at once.
  void SetTransparentColor(std::uint32_t color);

  int Width() const;
  int Height() const;
  int PatternCount() const;

  bool Initialized() const { return initialized_; }
  const std::vector<Frame>& Frames() const { return frames_; }
  const std::vector<std::unique_ptr<platform::Texture>>& Surfaces() const { return surfaces_; }

  // Take the display copies from the collection's surface. Restore cuts the frames again and
  // makes again at once the copy that was in use; the others wait for their first draw.
  void Initialize();
  void Finalize();
  void Restore();
  // Makes the display copy now, if the entry is initialised and has none.
  void Prepare();

  // Each does nothing for an uninitialised entry or a frame index outside 0 .. frames − 1.
  void Draw(platform::DrawSurface& dest, int x, int y, int pattern) const;
  void StretchDraw(platform::DrawSurface& dest, const platform::Rect& r, int pattern) const;
  void DrawAdd(platform::DrawSurface& dest, const platform::Rect& r, int pattern, int alpha) const;
  void DrawAlpha(platform::DrawSurface& dest, const platform::Rect& r, int pattern,
                 int alpha) const;
  void DrawRotate(platform::DrawSurface& dest, int x, int y, int w, int h, int pattern, double cx,
                  double cy, int angle) const;

 private:
  friend class TPictureCollection;
  // Where the entry's picture lies in its library file, and a hash of those bytes: a file
  // changed since it was loaded is not taken for this picture.
  struct FileSpan {
    std::shared_ptr<const LibraryFile> file;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::size_t hash = 0;
  };

  // The frame's display copy, made first if there is none yet; null if it cannot be made.
  const platform::Texture* SurfaceOf(const Frame& frame) const;
  const Frame* FrameAt(int pattern) const;
  platform::Image Pixels() const;

  TPictureCollection& owner_;
  std::string name_;
  std::uint32_t transparent_color_ = 0;
  bool initialized_ = false;
  std::vector<Frame> frames_;
  std::optional<FileSpan> source_;
  // Made on first use, so drawing (const) may fill it. A copy that could not be made is not
  // tried again before the next Restore.
  mutable std::vector<std::unique_ptr<platform::Texture>> surfaces_;
  mutable bool copy_failed_ = false;
};

class TPictureCollection {
 public:
  TPictureCollection() = default;
  TPictureCollection(const TPictureCollection&) = delete;
  TPictureCollection& operator=(const TPictureCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Entry by position in file order; out of range raises EDXImageListError.
  TPictureCollectionItem& Items(int index) const;
  // Entry by name, ignoring case; the later of two same-named entries is found.
  TPictureCollectionItem& Find(std::string_view name) const;

  TPictureCollectionItem& Add();
  void Clear();

  // Replaces the entries with those of `lib`, pictures with their pixels.
  void Assign(dxg::Library&& lib);

  dxg::ColorTable ColorTable{};
  void MakeColorTable();

  platform::DrawSurface* Surface() const { return surface_; }
  bool Initialized() const { return surface_ != nullptr; }
  // Raises "TPictureCollection cannot be initialized" when the surface cannot draw.
  void Initialize(platform::DrawSurface& surface);
  void Finalize();
  void Restore();
  // Makes every entry's display copy now.
  void Prepare();
  // Display copies made so far, each one picture decoded.
  int CopiesMade() const { return copies_made_; }

 private:
  friend class TPictureCollectionItem;
  friend class TDXImageList;
  // Replaces the entries with those of `lib`, read without pixels from `file`, the bytes of
  // `from`: each picture's pixels come from there when they are wanted. Used by LoadFromFile,
  // also after a read error.
  void AssignFromFile(dxg::Library&& lib, std::shared_ptr<const LibraryFile> from,
                      std::span<const std::uint8_t> file);
  static int NameKey(std::string_view name);
  void Rehash(int index);
  int IndexOf(const TPictureCollectionItem* item) const;

  std::vector<std::unique_ptr<TPictureCollectionItem>> items_;
  // Chains of entry positions, head first, by name key.
  std::array<std::vector<int>, 256> buckets_{};
  platform::DrawSurface* surface_ = nullptr;
  int copies_made_ = 0;
};

// The image list component: a collection that follows the life of the drawing surface.
class TDXImageList {
 public:
  TPictureCollection Items;

  // Clears, reads the file, then initialises and restores the entries when attached to an
  // initialised surface. File errors name the path and the reason.
  void LoadFromFile(const std::string& path);

  // The surface was initialised, finalised or restored (display copies lost and remade).
  void SurfaceInitialized(platform::DrawSurface& surface);
  void SurfaceFinalized();
  void SurfaceRestored();

  TPictureCollectionItem& Find(std::string_view name) const { return Items.Find(name); }

 private:
  platform::DrawSurface* attached_ = nullptr;
};
