// The window's timers: five plain timers and the frame timer, all ticking on the game thread
// between events, never inside one another.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

class TimerSet;

// A plain timer: a started timer first fires one interval after it was enabled, then every
// interval; a late tick is not made up for (ticks never pile up after a blocking handler).
class TTimer {
 public:
  TTimer(TimerSet& set, std::uint32_t interval_ms, bool enabled = false);
  virtual ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t ms);
  // When it ticks next, while enabled.
  std::uint64_t DueAt() const { return due_; }
  // Puts the timer back as it stood at another moment (a replay's start), without ticking.
  void Restore(bool enabled, std::uint64_t due_at);

  // How often it has ticked, and for how long it has been enabled in all (up to `now`): a
  // clock that lets it fall behind shows in these two.
  std::uint64_t Fires() const { return fires_; }
  std::uint64_t EnabledMs(std::uint64_t now) const;

  std::function<void()> OnTimer;

 protected:
  friend class TimerSet;
  // Due time, or UINT64_MAX while it cannot tick.
  virtual std::uint64_t Due() const { return enabled_ ? due_ : UINT64_MAX; }
  virtual void Fire(std::uint64_t now);

  TimerSet& set_;
  std::uint32_t interval_;
  bool enabled_ = false;
  std::uint64_t due_ = 0;
  std::uint64_t fires_ = 0;
  std::uint64_t enabled_since_ = 0;
  std::uint64_t enabled_ms_ = 0;
};

// The frame timer: ticks only while the application is active, when at least the interval
// has passed since its previous tick, with the number of whole intervals elapsed.
class TDXTimer : public TTimer {
 public:
  TDXTimer(TimerSet& set, std::uint32_t interval_ms);

  bool ActiveOnly = true;
  void SetAppActive(bool active);
  bool AppActive() const { return app_active_; }
  // The frame handler; the plain OnTimer is not used by the frame timer.
  std::function<void(int lag_count)> OnTimerLag;
  std::function<void()> OnActivate;
  std::function<void()> OnDeactivate;
  int FrameRate() const { return frame_rate_; }
  std::uint64_t LastTick() const { return last_tick_; }
  // Puts the frame timer back as it stood at another moment, without its handlers.
  void RestoreFrames(std::uint64_t last_tick, bool app_active);

 protected:
  std::uint64_t Due() const override;
  void Fire(std::uint64_t now) override;

 private:
  bool app_active_ = true;
  std::uint64_t last_tick_ = 0;
  std::uint64_t rate_start_ = 0;
  int rate_count_ = 0;
  int frame_rate_ = 0;
};

class TimerSet {
 public:
  explicit TimerSet(std::function<std::uint64_t()> clock) : clock_(std::move(clock)) {}
  std::uint64_t Now() const { return clock_(); }
  std::uint64_t NextDue() const;
  // Fires every timer due at `now`, earliest first, each at most once; returns how many fired.
  int RunDue(std::uint64_t now);

 private:
  friend class TTimer;
  std::function<std::uint64_t()> clock_;
  std::vector<TTimer*> timers_;
};

}  // namespace engine
