#include "platform/sdl_surface.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/fonts.h"
#include "platform/run_image.h"

namespace platform {
namespace {

// A display copy. In a window it is an SDL texture. Off-screen the surface copies the pixels
// itself, kept as runs, and makes the SDL texture from them only for a draw that needs the
// renderer (stretched, weighted or turned): so an off-screen picture is held once.
class SdlTexture final : public Texture {
 public:
  SdlTexture(SDL_Texture* tex, int w, int h, SDL_BlendMode blend = SDL_BLENDMODE_BLEND)
      : tex_(tex), w_(w), h_(h), blend_(blend), serial_(NextSerial()) {
    SDL_SetTextureBlendMode(tex_, blend_);
  }
  SdlTexture(SDL_Renderer* renderer, RunImage runs, SDL_BlendMode blend)
      : runs_(std::make_unique<RunImage>(std::move(runs))),
        renderer_(renderer),
        w_(runs_->Width()),
        h_(runs_->Height()),
        blend_(blend),
        serial_(NextSerial()) {}
  ~SdlTexture() override {
    if (tex_) SDL_DestroyTexture(tex_);
  }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  // Null when the renderer could not make it.
  SDL_Texture* Get() const {
    if (!tex_ && runs_) {
      tex_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w_, h_);
      if (tex_) {
        SDL_UpdateTexture(tex_, nullptr, runs_->Pixels().pixels.data(), w_ * 4);
        SDL_SetTextureBlendMode(tex_, blend_);
      }
    }
    return tex_;
  }
  // The pixels the surface copies itself; null in a window.
  const RunImage* Runs() const { return runs_.get(); }
  SDL_BlendMode Blend() const { return blend_; }
  // Never reused, unlike an address: two frames that name the same serials drew the same.
  std::uint64_t Serial() const { return serial_; }

 private:
  static std::uint64_t NextSerial() {
    static std::uint64_t next = 0;
    return ++next;
  }
  mutable SDL_Texture* tex_ = nullptr;
  std::unique_ptr<RunImage> runs_;
  SDL_Renderer* renderer_ = nullptr;
  int w_, h_;
  SDL_BlendMode blend_;
  std::uint64_t serial_;
};

// One drawing operation of a frame, recorded so that a frame equal to the one on screen need
// not be drawn and presented again.
struct Command {
  enum Kind : std::uint8_t { kFill, kCopy, kAdd, kAlpha, kRotate, kOutline } kind = kFill;
  const SdlTexture* tex = nullptr;
  std::uint64_t serial = 0;
  SDL_Rect src{}, dst{};
  SDL_Point centre{};
  int value = 0;  // fill colour, alpha, angle, or outline colour
  bool SameAs(const Command& o) const {
    return kind == o.kind && serial == o.serial && value == o.value && src.x == o.src.x &&
           src.y == o.src.y && src.w == o.src.w && src.h == o.src.h && dst.x == o.dst.x &&
           dst.y == o.dst.y && dst.w == o.dst.w && dst.h == o.dst.h && centre.x == o.centre.x &&
           centre.y == o.centre.y;
  }
  // Covers every pixel of the surface with the texture's own: a fill just before it is unseen.
  bool HidesSurface() const {
    return kind == kCopy && tex->Blend() == SDL_BLENDMODE_NONE && dst.x <= 0 && dst.y <= 0 &&
           dst.x + dst.w >= DrawSurface::kWidth && dst.y + dst.h >= DrawSurface::kHeight;
  }
};

SDL_Rect ToSdl(const Rect& r) { return SDL_Rect{r.left, r.top, r.Width(), r.Height()}; }

// Opened fonts, shared by every surface of the process; TTF is not thread-safe, and all
// drawing happens on the game thread.
class FontCache {
 public:
  TTF_Font* Get(const FontStyle& wanted) {
    auto key = std::make_tuple(wanted.name, wanted.size, wanted.bold);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    TTF_Font* font = nullptr;
    std::string file = ResolveFontFile(wanted.name, wanted.bold);
    if (!file.empty()) {
      // The game's sizes are points on a 96 dpi screen.
      font = TTF_OpenFontDPI(file.c_str(), wanted.size > 0 ? wanted.size : 1, 96, 96);
      if (font && wanted.bold) {
        std::string regular = ResolveFontFile(wanted.name, false);
        if (regular == file) TTF_SetFontStyle(font, TTF_STYLE_BOLD);  // no bold face installed
      }
    }
    fonts_[key] = font;
    return font;
  }

 private:
  std::map<std::tuple<std::string, int, bool>, TTF_Font*> fonts_;
};

FontCache& Fonts() {
  // Lives to the end of the process: fonts stay open for every surface that may draw.
  static auto* cache = new FontCache;
  return *cache;
}

class SdlSurface final : public DrawSurface {
 public:
  // Headless: software renderer straight onto an in-memory surface.
  SdlSurface() {
    EnsureTtf();
    memory_ = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!memory_) throw std::runtime_error(std::string("SDL surface: ") + SDL_GetError());
    renderer_ = SDL_CreateSoftwareRenderer(memory_);
    if (!renderer_) throw std::runtime_error(std::string("SDL renderer: ") + SDL_GetError());
  }

  // Window: accelerated when possible. The game draws straight into the window's renderer at
  // its own 800 x 600 logical size; SDL scales it to a full screen with black bars and maps the
  // pointer back to those coordinates.
  explicit SdlSurface(SDL_Window* window) : window_(window) {
    EnsureTtf();
    renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) throw std::runtime_error(std::string("SDL renderer: ") + SDL_GetError());
    SDL_RenderSetLogicalSize(renderer_, kWidth, kHeight);
  }

  ~SdlSurface() override {
    text_cache_.clear();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (memory_) SDL_FreeSurface(memory_);
  }

  bool CanDraw() const override { return renderer_ != nullptr; }

  void Fill(TColor c) override {
    Command cmd;
    cmd.kind = Command::kFill;
    cmd.value = static_cast<int>(c);
    Submit(cmd);
  }

  std::unique_ptr<Texture> CreateTexture(Image image, bool transparent, TColor key) override {
    if (image.Empty()) return nullptr;
    // The key becomes alpha 0 so one blend mode serves every blit, additive ones included.
    const std::uint32_t key_rgb = (static_cast<std::uint32_t>(RedOf(key)) << 16) |
                                  (static_cast<std::uint32_t>(GreenOf(key)) << 8) | BlueOf(key);
    bool keyed = false;
    for (auto& p : image.pixels) {
      std::uint32_t rgb = p & 0xFFFFFF;
      if (transparent && rgb == key_rgb) {
        p = rgb;
        keyed = true;
      } else {
        p = rgb | 0xFF000000u;
      }
    }
    // A picture without key pixels is copied, not blended: backgrounds cost a plain copy.
    const SDL_BlendMode blend = keyed ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE;
    const int w = image.width, h = image.height;
    if (!window_) return std::make_unique<SdlTexture>(renderer_, RunImage(std::move(image)), blend);
    SDL_Texture* tex =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!tex) return nullptr;
    SDL_UpdateTexture(tex, nullptr, image.pixels.data(), w * 4);
    return std::make_unique<SdlTexture>(tex, w, h, blend);
  }

  void Draw(const Texture& tex, const Rect& src, int x, int y) override {
    if (src.Width() <= 0 || src.Height() <= 0) return;
    SubmitCopy(tex, ToSdl(src), SDL_Rect{x, y, src.Width(), src.Height()});
  }

  void StretchDraw(const Texture& tex, const Rect& src, const Rect& dst) override {
    if (src.Width() <= 0 || src.Height() <= 0 || dst.Width() <= 0 || dst.Height() <= 0) return;
    SubmitCopy(tex, ToSdl(src), ToSdl(dst));
  }

  void DrawAdd(const Texture& tex, const Rect& src, const Rect& dst, int alpha) override {
    if (src.Width() <= 0 || src.Height() <= 0 || dst.Width() <= 0 || dst.Height() <= 0) return;
    if (alpha <= 0) return;
    Command cmd = TextureCommand(Command::kAdd, tex, ToSdl(src), ToSdl(dst));
    cmd.value = alpha > 255 ? 255 : alpha;
    Submit(cmd);
  }

  void DrawAlpha(const Texture& tex, const Rect& src, const Rect& dst, int alpha) override {
    if (src.Width() <= 0 || src.Height() <= 0 || dst.Width() <= 0 || dst.Height() <= 0) return;
    if (alpha <= 0) return;
    Command cmd = TextureCommand(Command::kAlpha, tex, ToSdl(src), ToSdl(dst));
    cmd.value = alpha > 255 ? 255 : alpha;
    Submit(cmd);
  }

  void DrawRotate(const Texture& tex, const Rect& src, int x, int y, int w, int h, double cx,
                  double cy, int angle) override {
    if (src.Width() <= 0 || src.Height() <= 0 || w <= 0 || h <= 0) return;
    SDL_Point centre{static_cast<int>(std::lround(cx * w)), static_cast<int>(std::lround(cy * h))};
    Command cmd = TextureCommand(Command::kRotate, tex, ToSdl(src),
                                 SDL_Rect{x - centre.x, y - centre.y, w, h});
    cmd.centre = centre;
    cmd.value = angle;
    Submit(cmd);
  }

  void SetFont(const FontStyle& font) override { font_ = font; }
  const FontStyle& Font() const override { return font_; }

  int TextWidth(std::string_view text) override {
    if (text.empty()) return 0;
    TTF_Font* f = Fonts().Get(font_);
    if (!f) return 0;
    int w = 0, h = 0;
    std::string s(text);
    TTF_SizeUTF8(f, s.c_str(), &w, &h);
    return w;
  }

  void TextOut(int x, int y, std::string_view text) override {
    if (text.empty()) return;
    TextKey key{font_.name, font_.size, font_.bold, font_.color, std::string(text)};
    auto it = text_cache_.find(key);
    if (it == text_cache_.end()) it = text_cache_.emplace(key, RenderRun(key.text)).first;
    if (const auto& tex = it->second) {
      SubmitCopy(*tex, SDL_Rect{0, 0, tex->Width(), tex->Height()},
                 SDL_Rect{x, y, tex->Width(), tex->Height()});
    }
  }

  void SetPen(TColor color, int width) override {
    pen_color_ = color;
    pen_width_ = width < 1 ? 1 : width;
  }

  void Rectangle(int left, int top, int right, int bottom) override {
    // A wide pen is centred on the outline, as a GDI pen is.
    const int lo = -(pen_width_ / 2), hi = pen_width_ - 1 - pen_width_ / 2;
    for (int i = lo; i <= hi; ++i) {
      SDL_Rect r{left - i, top - i, right - left + 2 * i, bottom - top + 2 * i};
      if (r.w <= 0 || r.h <= 0) continue;
      Command cmd;
      cmd.kind = Command::kOutline;
      cmd.dst = r;
      cmd.value = static_cast<int>(pen_color_);
      Submit(cmd);
    }
  }

  void Flip() override {
    ++flips_;
    ExecutePendingFill();
    if (window_) {
      // An idle screen draws the same frame again and again: present only what changed.
      const bool same = frame_.size() == shown_.size() &&
                        std::equal(frame_.begin(), frame_.end(), shown_.begin(),
                                   [](const Command& a, const Command& b) { return a.SameAs(b); });
      if (!same) {
        DrawRecordedFrame();
        SDL_RenderPresent(renderer_);
        shown_.swap(frame_);
      }
      frame_.clear();
      frame_drawn_ = false;
    }
    // Bounded: a screen shows a few dozen distinct runs; changing numbers add a few a second.
    // Cleared only between frames, so no recorded command refers to a freed run.
    if (text_cache_.size() > 600) {
      text_cache_.clear();
      shown_.clear();
    }
  }

  int FlipCount() const override { return flips_; }

  // The window lost what it showed (exposed, resized, mode switched): draw the next frame.
  void ForgetShownFrame() { shown_.clear(); }

  // In a window: the frame recorded so far, drawn now (Flip then only presents it), and only
  // while the window shows the surface pixel for pixel; scaled to a full screen it reads
  // nothing.
  Image ReadPixels() override {
    ExecutePendingFill();
    Image img;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w != kWidth || h != kHeight)
      return img;
    if (window_) DrawRecordedFrame();
    img.width = kWidth;
    img.height = kHeight;
    img.pixels.resize(static_cast<size_t>(kWidth) * kHeight);
    SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, img.pixels.data(),
                         kWidth * 4);
    return img;
  }

  bool SavePng(const std::string& path) override {
    Image img = ReadPixels();
    if (img.pixels.empty()) return false;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
        img.pixels.data(), img.width, img.height, 32, img.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return false;
    bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
  }

 private:
  static Command TextureCommand(Command::Kind kind, const Texture& tex, SDL_Rect src,
                                SDL_Rect dst) {
    Command cmd;
    cmd.kind = kind;
    cmd.tex = static_cast<const SdlTexture*>(&tex);
    cmd.serial = cmd.tex->Serial();
    cmd.src = src;
    cmd.dst = dst;
    return cmd;
  }

  // In a window: the frame recorded so far, once (a fill that the next command hides is left
  // out).
  void DrawRecordedFrame() {
    if (frame_drawn_) return;
    for (std::size_t i = 0; i < frame_.size(); ++i) {
      const bool hidden = frame_[i].kind == Command::kFill && i + 1 < frame_.size() &&
                          frame_[i + 1].HidesSurface();
      if (!hidden) Execute(frame_[i]);
    }
    frame_drawn_ = true;
  }

  void SubmitCopy(const Texture& tex, SDL_Rect src, SDL_Rect dst) {
    Submit(TextureCommand(Command::kCopy, tex, src, dst));
  }

  // Off-screen every command is drawn at once (tests read pixels at any moment), but for a fill,
  // which waits to see whether the next command hides it; in a window the frame is recorded and
  // drawn at Flip.
  void Submit(const Command& cmd) {
    if (window_) {
      frame_.push_back(cmd);
      return;
    }
    if (cmd.kind == Command::kFill) {
      pending_fill_ = cmd;
      return;
    }
    if (pending_fill_ && cmd.HidesSurface()) pending_fill_.reset();
    ExecutePendingFill();
    Execute(cmd);
  }

  void ExecutePendingFill() {
    if (!pending_fill_) return;
    const Command fill = *pending_fill_;
    pending_fill_.reset();
    Execute(fill);
  }

  // Off-screen, copies and blends at the frame's own size are made by the surface itself.
  const RunImage* OwnRuns(const Command& cmd) {
    const RunImage* runs = cmd.tex->Runs();
    if (!runs || !memory_ || cmd.src.w != cmd.dst.w || cmd.src.h != cmd.dst.h || cmd.src.x < 0 ||
        cmd.src.y < 0 || cmd.src.x + cmd.src.w > runs->Width() ||
        cmd.src.y + cmd.src.h > runs->Height()) {
      return nullptr;
    }
    SDL_RenderFlush(renderer_);
    return runs;
  }
  PixelTarget Target() const {
    return {static_cast<std::uint32_t*>(memory_->pixels), memory_->w, memory_->h,
            memory_->pitch / 4};
  }
  static Rect SourceOf(const Command& cmd) {
    return {cmd.src.x, cmd.src.y, cmd.src.x + cmd.src.w, cmd.src.y + cmd.src.h};
  }
  bool CopyOwn(const Command& cmd) {
    const RunImage* runs = OwnRuns(cmd);
    if (runs) runs->CopyTo(Target(), SourceOf(cmd), cmd.dst.x, cmd.dst.y);
    return runs != nullptr;
  }
  bool BlendOwn(const Command& cmd) {
    const RunImage* runs = OwnRuns(cmd);
    if (runs) {
      runs->BlendTo(
          Target(), SourceOf(cmd), cmd.dst.x, cmd.dst.y, cmd.value,
          cmd.kind == Command::kAdd ? RunImage::Weighted::kAdd : RunImage::Weighted::kOver);
    }
    return runs != nullptr;
  }

  void Execute(const Command& cmd) {
    switch (cmd.kind) {
      case Command::kFill:
        SDL_SetRenderDrawColor(renderer_, RedOf(cmd.value), GreenOf(cmd.value), BlueOf(cmd.value),
                               255);
        SDL_RenderClear(renderer_);
        break;
      case Command::kCopy:
        if (!CopyOwn(cmd)) SDL_RenderCopy(renderer_, cmd.tex->Get(), &cmd.src, &cmd.dst);
        break;
      case Command::kAdd:
      case Command::kAlpha: {
        if (BlendOwn(cmd)) break;
        SDL_Texture* t = cmd.tex->Get();
        SDL_SetTextureBlendMode(
            t, cmd.kind == Command::kAdd ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(t, static_cast<Uint8>(cmd.value));
        SDL_RenderCopy(renderer_, t, &cmd.src, &cmd.dst);
        SDL_SetTextureAlphaMod(t, 255);
        SDL_SetTextureBlendMode(t, cmd.tex->Blend());
        break;
      }
      case Command::kRotate:
        SDL_RenderCopyEx(renderer_, cmd.tex->Get(), &cmd.src, &cmd.dst, cmd.value * 360.0 / 256.0,
                         &cmd.centre, SDL_FLIP_NONE);
        break;
      case Command::kOutline:
        SDL_SetRenderDrawColor(renderer_, RedOf(cmd.value), GreenOf(cmd.value), BlueOf(cmd.value),
                               255);
        SDL_RenderDrawRect(renderer_, &cmd.dst);
        break;
    }
  }

  struct TextKey {
    std::string name;
    int size;
    bool bold;
    TColor color;
    std::string text;
    bool operator==(const TextKey&) const = default;
  };
  struct TextKeyHash {
    size_t operator()(const TextKey& k) const {
      size_t h = std::hash<std::string>()(k.text);
      h ^= std::hash<std::string>()(k.name) + 0x9e3779b9 + (h << 6) + (h >> 2);
      h ^= (static_cast<size_t>(k.size) << 1) ^ (static_cast<size_t>(k.bold) << 9) ^
           (static_cast<size_t>(k.color) << 11);
      return h;
    }
  };

  static void EnsureTtf() {
    if (!TTF_WasInit() && TTF_Init() != 0) {
      throw std::runtime_error(std::string("SDL_ttf: ") + TTF_GetError());
    }
  }

  std::unique_ptr<SdlTexture> RenderRun(const std::string& text) {
    TTF_Font* f = Fonts().Get(font_);
    if (!f) return nullptr;
    SDL_Color c{static_cast<Uint8>(RedOf(font_.color)), static_cast<Uint8>(GreenOf(font_.color)),
                static_cast<Uint8>(BlueOf(font_.color)), 255};
    SDL_Surface* s = TTF_RenderUTF8_Blended(f, text.c_str(), c);
    if (!s) return nullptr;
    if (!window_) {
      // The run keeps its own pixels off-screen, blended as the renderer would blend them.
      SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(s);
      if (!argb) return nullptr;
      Image img;
      img.width = argb->w;
      img.height = argb->h;
      img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
      for (int y = 0; y < img.height; ++y) {
        std::memcpy(&img.pixels[static_cast<std::size_t>(y) * img.width],
                    static_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch,
                    static_cast<std::size_t>(img.width) * 4);
      }
      SDL_FreeSurface(argb);
      return std::make_unique<SdlTexture>(renderer_, RunImage(std::move(img)), SDL_BLENDMODE_BLEND);
    }
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, s);
    int w = s->w, h = s->h;
    SDL_FreeSurface(s);
    if (!t) return nullptr;
    return std::make_unique<SdlTexture>(t, w, h);
  }

  SDL_Window* window_ = nullptr;
  // The recorded frame was drawn already, to be read.
  bool frame_drawn_ = false;
  SDL_Surface* memory_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::vector<Command> frame_, shown_;
  std::optional<Command> pending_fill_;
  FontStyle font_;
  TColor pen_color_ = 0;
  int pen_width_ = 1;
  int flips_ = 0;
  std::unordered_map<TextKey, std::unique_ptr<SdlTexture>, TextKeyHash> text_cache_;
};

}  // namespace

void ForceRedraw(DrawSurface& surface) {
  if (auto* s = dynamic_cast<SdlSurface*>(&surface)) s->ForgetShownFrame();
}

std::unique_ptr<DrawSurface> CreateWindowSurface(SDL_Window* window) {
  return std::make_unique<SdlSurface>(window);
}

std::unique_ptr<DrawSurface> CreateHeadlessSurface() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    // Only the software renderer is used; no display is needed for it.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  }
  return std::make_unique<SdlSurface>();
}

}  // namespace platform
