// SDL2_mixer plays the effects on its channels; libxmp renders the music straight into the
// mixer's music hook, because the mixer's own XM support in Debian goes through an unmaintained
// library.
#include <SDL.h>
#include <SDL_mixer.h>
#include <xmp.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/wave_format.h"

namespace platform {
namespace {

// The one rate for both the mixer and every libxmp player, so the bytes written into the hook need
// no conversion.
constexpr int kRate = 44100;
// Channels start at 16 and grow by this many when all are busy: 16, 32, 48, then no more once 64
// exist.
constexpr int kFirstChannels = 16;
constexpr int kMostChannels = 64;

struct ChunkFree {
  void operator()(Mix_Chunk* chunk) const { Mix_FreeChunk(chunk); }
};

struct Buffer {
  // Shared by a buffer and its duplicates; Mix_FreeChunk runs only when the last of them is
  // erased.
  std::shared_ptr<Mix_Chunk> chunk;
  int channel = -1;  // the mixer channel it last played on
};

struct Song {
  xmp_context ctx = nullptr;
  // True only while libxmp's player runs for this context; Close ends every player, and TryOpen
  // restarts only the current song's.
  bool started = false;
};

class SdlAudioDevice final : public AudioDevice {
 public:
  ~SdlAudioDevice() override {
    // Close removes the music hook first, so the hook no longer reads the contexts that Release
    // then frees.
    Close();
    for (auto& [id, song] : songs_) Release(song);
  }

  bool Open() override {
    if (open_) return true;
    if (TryOpen()) return open_ = true;
    // No sound card (or no sound server): a silent device still keeps the timing of the effects
    // real, so the game behaves the same.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    const bool ok = TryOpen();
    // The hint is reset so that a later Open tries the real driver again.
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    return open_ = ok;
  }

  void Close() override {
    if (!open_) return;
    Mix_HaltChannel(-1);
    // Every channel is halted first, so no channel still plays a chunk freed here.
    buffers_.clear();
    owner_.clear();
    Mix_HookMusic(nullptr, nullptr);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::lock_guard lock(mutex_);
    // Players are ended but modules kept: loaded songs survive Close, and current_ stays set for
    // TryOpen to restart at the next Open.
    for (auto& [id, song] : songs_) {
      if (song.started) xmp_end_player(song.ctx);
      song.started = false;
    }
    open_ = false;
  }

  bool IsOpen() const override { return open_; }

  int LoadWave(std::span<const std::uint8_t> riff) override {
    if (!open_ || !ParseWave(riff)) return 0;
    SDL_RWops* rw = SDL_RWFromConstMem(riff.data(), int(riff.size()));
    // The freesrc argument 1 makes the mixer close the RWops, whether or not loading succeeds.
    Mix_Chunk* chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
    if (!chunk) return 0;
    const int id = next_buffer_++;
    buffers_[id].chunk.reset(chunk, ChunkFree{});
    return id;
  }

  int DuplicateBuffer(int buffer) override {
    auto it = buffers_.find(buffer);
    if (it == buffers_.end()) return 0;
    const int id = next_buffer_++;
    // Only the chunk is shared; the copy gets its own channel slot, so both can sound at once.
    buffers_[id].chunk = it->second.chunk;
    return id;
  }

  void FreeBuffer(int buffer) override {
    // Halts the channel before the chunk can be freed with its last reference.
    Stop(buffer);
    buffers_.erase(buffer);
  }

  void Play(int buffer, bool looped) override {
    auto it = buffers_.find(buffer);
    if (it == buffers_.end()) return;
    // A buffer still sounding is halted first, so a replay restarts from the start and does not
    // add a second voice.
    Stop(buffer);
    int channel = Mix_PlayChannel(-1, it->second.chunk.get(), looped ? -1 : 0);
    if (channel < 0 && int(owner_.size()) < kMostChannels) {
      // Mix_AllocateChannels returns the new count; the added owner_ slots hold 0, which no buffer
      // number uses.
      owner_.resize(Mix_AllocateChannels(int(owner_.size()) + kFirstChannels), 0);
      channel = Mix_PlayChannel(-1, it->second.chunk.get(), looped ? -1 : 0);
    }
    if (channel < 0) return;  // every channel busy: this one effect is dropped
    // owner_ lets a buffer tell later whether its channel has since been taken by another buffer.
    owner_[channel] = buffer;
    it->second.channel = channel;
  }

  void Stop(int buffer) override {
    auto it = buffers_.find(buffer);
    // If another buffer has played on that channel since, it is not this buffer's to halt.
    if (it == buffers_.end() || !Owns(buffer, it->second.channel)) return;
    Mix_HaltChannel(it->second.channel);
    owner_[it->second.channel] = 0;
    it->second.channel = -1;
  }

  bool IsPlaying(int buffer) override {
    auto it = buffers_.find(buffer);
    // A channel that finished keeps its owner, so Mix_Playing decides; a channel reused by another
    // buffer reads false for this one.
    return it != buffers_.end() && Owns(buffer, it->second.channel) &&
           Mix_Playing(it->second.channel) != 0;
  }

  int LoadSong(const std::string& path) override {
    // Loading needs no open device; only entering the context into songs_ is done under the lock.
    xmp_context ctx = xmp_create_context();
    if (!ctx) return 0;
    if (xmp_load_module(ctx, path.c_str()) != 0) {
      xmp_free_context(ctx);
      return 0;
    }
    std::lock_guard lock(mutex_);
    const int id = next_song_++;
    songs_[id].ctx = ctx;
    return id;
  }

  void PlaySong(int song) override {
    std::lock_guard lock(mutex_);
    auto it = songs_.find(song);
    if (it == songs_.end()) return;
    // While closed the song still becomes current, and TryOpen starts its player at the next Open.
    if (open_ && !it->second.started) {
      // A failed start leaves current_ and running_ as they were.
      if (xmp_start_player(it->second.ctx, kRate, 0) != 0) return;
      xmp_set_player(it->second.ctx, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
      it->second.started = true;
    }
    current_ = song;
    running_ = true;
  }

  void StopSong(int song) override {
    std::lock_guard lock(mutex_);
    // current_ is kept, so a later PlaySong resumes from the player's position.
    if (song == current_) running_ = false;
  }

  void FreeSong(int song) override {
    std::lock_guard lock(mutex_);
    auto it = songs_.find(song);
    if (it == songs_.end()) return;
    if (song == current_) current_ = 0, running_ = false;
    Release(it->second);
    songs_.erase(it);
  }

  int SongPositionMs(int song) override {
    std::lock_guard lock(mutex_);
    auto it = songs_.find(song);
    if (it == songs_.end() || !it->second.started) return 0;
    xmp_frame_info info;
    xmp_get_frame_info(it->second.ctx, &info);
    return info.time;
  }

 private:
  bool TryOpen() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    // No format changes allowed: libxmp writes signed 16-bit stereo at our rate into the hook.
    if (Mix_OpenAudioDevice(kRate, AUDIO_S16SYS, 2, 1024, nullptr, 0) != 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    owner_.assign(Mix_AllocateChannels(kFirstChannels), 0);
    Mix_HookMusic(&SdlAudioDevice::FeedMusic, this);
    std::lock_guard lock(mutex_);
    if (current_ != 0) {
      // current_ is nonzero only after PlaySong of a song in songs_, and FreeSong clears it when
      // that song goes.
      Song& song = songs_[current_];
      song.started = xmp_start_player(song.ctx, kRate, 0) == 0;
    }
    return true;
  }

  bool Owns(int buffer, int channel) const {
    // Channel -1, the value for never played or stopped, is never owned.
    return channel >= 0 && channel < int(owner_.size()) && owner_[channel] == buffer;
  }

  static void Release(Song& song) {
    if (song.started) xmp_end_player(song.ctx);
    xmp_release_module(song.ctx);
    xmp_free_context(song.ctx);
  }

  // Runs on the audio thread.
  static void FeedMusic(void* self, Uint8* stream, int len) {
    auto* device = static_cast<SdlAudioDevice*>(self);
    // Uses the same mutex as the song calls, so a song cannot be freed or switched while its
    // samples are being rendered.
    std::lock_guard lock(device->mutex_);
    auto it = device->songs_.find(device->current_);
    const bool heard = device->running_ && it != device->songs_.end() && it->second.started;
    // The last argument 0 loops the module for ever, from its restart position.
    if (!heard || xmp_play_buffer(it->second.ctx, stream, len, 0) != 0)
      std::memset(stream, 0, std::size_t(len));
  }

  bool open_ = false;
  std::map<int, Buffer> buffers_;
  std::vector<int> owner_;  // buffer that last started on each channel
  int next_buffer_ = 1;

  std::mutex mutex_;  // guards the songs against the audio thread
  std::map<int, Song> songs_;
  int current_ = 0;
  // false mutes the hook without losing current_ or the player's place.
  bool running_ = false;
  int next_song_ = 1;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateSdlAudioDevice() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace platform
