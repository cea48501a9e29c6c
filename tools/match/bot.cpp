#include "tools/match/bot.h"

#include <cstdlib>

#include "app/form.h"
#include "platform/headless_host.h"
#include "platform/keys.h"
#include "world/fish.h"
#include "world/player.h"

namespace match {
namespace {

bool Wanted(const TForm1& form, int kind) {
  for (int t = 1; t <= form.TargetCount && t <= 10; ++t) {
    if (form.CatchTargets[t].Kind == kind && form.CatchTargets[t].Count > 0) return true;
  }
  return false;
}

}  // namespace

void Bot::Release(platform::HeadlessHost& host) {
  host.HoldKey(vk::kLeft, false);
  host.HoldKey(vk::kRight, false);
  host.HoldKey(vk::kDown, false);
  lowering_ = false;
}

void Bot::Play(TForm1& form, platform::HeadlessHost& host) {
  const TPlayer* me = form.PlayerSprites[form.LocalIndex];
  const bool playing = form.SinglePlayer == 1 || form.InMatch;
  if (form.Screen != "Game" || !playing || form.Timer2.Enabled() || !me || !me->Hook) {
    Release(host);
    return;
  }
  if (form.SinglePlayer == 0 && std::uniform_int_distribution<int>(0, 599)(rng_) == 0) {
    host.Press(vk::kF5);
  }

  // The fish to go for: a wanted kind first, then any, nearest to the boat when it gets there.
  const TFish* best = nullptr;
  int best_cost = 1 << 30;
  const int boat = me->X;
  for (int i = 1; i <= form.FishCount && i <= 10; ++i) {
    const TFish* fish = form.FishTable[i];
    if (!fish || fish->Hooked || fish->Speed == 0) continue;
    const int frames_down = (fish->Y + fish->Height / 2 - me->Hook->Y) / 6;
    const int ahead =
        fish->X + fish->Width / 2 + (20 / fish->Speed) * (frames_down > 0 ? frames_down : 0);
    if (ahead < 0 || ahead > 800) continue;
    const int cost = std::abs(ahead - boat) + (Wanted(form, fish->Kind) ? 0 : 400);
    if (cost < best_cost) {
      best_cost = cost;
      best = fish;
    }
  }

  const bool reeling = me->Reeling;
  if (lowering_) {
    // Down until the hook is below the fish, then let it rise through it.
    if (me->Hook->Y >= target_depth_ || me->Hook->Y >= 519) {
      host.HoldKey(vk::kDown, false);
      lowering_ = false;
    }
  } else if (!reeling && best) {
    const int ahead = best->X + best->Width / 2;
    if (std::abs(ahead - boat) < 30) {
      lowering_ = true;
      target_depth_ = best->Y + best->Height;
      host.HoldKey(vk::kDown, true);
    }
  }
  const int goal = best ? best->X + best->Width / 2 : boat;
  // The hook hangs under the boat: steering carries it toward the fish at any depth.
  host.HoldKey(vk::kLeft, goal < boat - 6);
  host.HoldKey(vk::kRight, goal > boat + 6);
}

}  // namespace match
