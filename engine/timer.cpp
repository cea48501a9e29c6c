/*
 * Each TTimer adds itself to its TimerSet's list when built and removes itself when destroyed, so
 * the set must outlive its timers. RunDue repeatedly takes the earliest due timer it has not yet
 * fired and calls its Fire. A plain timer steps an absolute due time by the interval. TDXTimer
 * instead derives its due time from its last tick and the active flag.
 */
#include "engine/timer.h"

#include <algorithm>

namespace engine {

TTimer::TTimer(TimerSet& set, std::uint32_t interval_ms, bool enabled)
    : set_(set), interval_(interval_ms) {
  // Registration comes first, and enabled_ starts false, so SetEnabled(true) really runs and sets
  // the first due time to now plus the interval.
  set_.timers_.push_back(this);
  SetEnabled(enabled);
}

TTimer::~TTimer() {
  auto& v = set_.timers_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  const std::uint64_t now = set_.Now();
  if (on) {
    due_ = now + interval_;
    enabled_since_ = now;
  } else {
    // The guard counts a clock that went backwards as zero elapsed time, never as a huge unsigned
    // difference.
    enabled_ms_ += now > enabled_since_ ? now - enabled_since_ : 0;
  }
  enabled_ = on;
}

void TTimer::Restore(bool enabled, std::uint64_t due_at) {
  const std::uint64_t now = set_.Now();
  // The time enabled so far is folded in before the state changes; counting then restarts from now
  // without touching fires_.
  enabled_ms_ = EnabledMs(now);
  enabled_ = enabled;
  due_ = due_at;
  enabled_since_ = now;
}

std::uint64_t TTimer::EnabledMs(std::uint64_t now) const {
  // Example: with 500 ms banked, enabled since 1000, now 1300, this gives 800.
  return enabled_ms_ + (enabled_ && now > enabled_since_ ? now - enabled_since_ : 0);
}

void TTimer::SetInterval(std::uint32_t ms) {
  interval_ = ms;
  if (enabled_) due_ = set_.Now() + interval_;
}

void TTimer::Fire(std::uint64_t now) {
  ++fires_;
  due_ += interval_;
  // Example: interval 100 and due 1000. Fired at 1050, due becomes 1100 and keeps the schedule.
  // Fired at 1350, 1100 is already past, so due becomes 1450 and the missed ticks are dropped.
  if (due_ <= now) due_ = now + interval_;
  if (OnTimer) OnTimer();
}

TDXTimer::TDXTimer(TimerSet& set, std::uint32_t interval_ms) : TTimer(set, interval_ms, true) {
  last_tick_ = set.Now();
  rate_start_ = last_tick_;
}

void TDXTimer::RestoreFrames(std::uint64_t last_tick, bool app_active) {
  last_tick_ = last_tick;
  app_active_ = app_active;
}

void TDXTimer::SetAppActive(bool active) {
  if (active == app_active_) return;
  app_active_ = active;
  if (active) {
    // Restarting from now keeps the time spent inactive from showing up as lag on the next tick.
    last_tick_ = set_.Now();
    if (OnActivate) OnActivate();
  } else {
    if (OnDeactivate) OnDeactivate();
  }
}

std::uint64_t TDXTimer::Due() const {
  // An interval of 0 counts as 1, which also keeps the lag division in Fire from dividing by zero.
  if (!enabled_ || (ActiveOnly && !app_active_)) return UINT64_MAX;
  return last_tick_ + std::max<std::uint32_t>(interval_, 1);
}

void TDXTimer::Fire(std::uint64_t now) {
  ++fires_;
  const std::uint32_t interval = std::max<std::uint32_t>(interval_, 1);
  // Example: interval 16, last tick 1000, now 1050 gives a lag of 3.
  int lag = static_cast<int>((now - last_tick_) / interval);
  if (lag < 1) lag = 1;
  last_tick_ = now;
  ++rate_count_;
  // The rate is the tick count of a window of at least 1000 ms, published when that window closes.
  if (now - rate_start_ >= 1000) {
    frame_rate_ = rate_count_;
    rate_count_ = 0;
    rate_start_ = now;
  }
  if (OnTimerLag) OnTimerLag(lag);
}

std::uint64_t TimerSet::NextDue() const {
  std::uint64_t best = UINT64_MAX;
  for (const TTimer* t : timers_) best = std::min(best, t->Due());
  return best;
}

int TimerSet::RunDue(std::uint64_t now) {
  // A handler may enable, disable or retime any timer (even destroy none): re-scan each time.
  std::vector<TTimer*> fired;
  for (;;) {
    TTimer* next = nullptr;
    for (TTimer* t : timers_) {
      // The strict comparison keeps the earlier-registered timer on a tie. The fired list stops a
      // plain timer with interval 0 from firing forever, since its due time is reset to now.
      if (t->Due() <= now && std::find(fired.begin(), fired.end(), t) == fired.end() &&
          (!next || t->Due() < next->Due())) {
        next = t;
      }
    }
    if (!next) break;
    fired.push_back(next);
    next->Fire(now);
  }
  return static_cast<int>(fired.size());
}

}  // namespace engine
