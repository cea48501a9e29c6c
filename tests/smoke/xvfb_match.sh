#!/usr/bin/env bash
# Three real game windows on one virtual display without a window manager play a
# two-level match, in a network namespace of their own so that nothing else hears their
# sessions. Ann hosts, Bob and Cat find her game and join; then Cat's window alone has the focus, and
# every window must draw the match all the same: the game instead of the ready room, the world
# moving, and the final standings. Checked by the windows' pixels.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
game_dir=$(cd "$1" && pwd)
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
  echo "needs root and iproute2 for a network namespace of its own"
  exit 77
fi
work=$(mktemp -d)
ns=kvxm$$
ip netns add "$ns"
trap 'ip netns del "$ns" 2>/dev/null || true; rm -rf "$work"' EXIT
ip -n "$ns" link set lo up
# A game folder for each player, each with its own Config.cfg.
for name in ann bob cat; do
  mkdir "$work/$name"
  cp "$game_dir/klevaria" "$work/$name/"
  ln -s "$game_dir/Data" "$work/$name/Data"
  ln -s "$game_dir/Sound" "$work/$name/Sound"
done
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy
export KV_GAME_WINDOW_SH=$here/../support/game_window.sh

cat > "$work/inside.sh" <<'INNER'
set -euo pipefail
work=$1 shots=$2
names=(ann bob cat)
ox=(0 800 0) oy=(0 0 600)  # where each window goes
pids=() wids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "FAILED: $*"; for n in "${names[@]}"; do cat "$work/$n/stderr.log" || true; done; exit 1; }

for i in 0 1 2; do
  (cd "$work/${names[$i]}" && exec ./klevaria 2> stderr.log) &
  pids+=($!)
done
# Each window by its process, moved to its own quarter of the display. Three games starting at
# once on a busy machine may take a while to show their windows: up to a minute each.
for i in 0 1 2; do
  wid=""
  for _ in $(seq 1 300); do
    wid=$(xdotool search --all --onlyvisible --pid "${pids[$i]}" --class klevaria 2>/dev/null |
      head -1 || true)
    [ -n "$wid" ] && break
    kill -0 "${pids[$i]}" 2>/dev/null || fail "${names[$i]}'s game ended before its window showed"
    sleep 0.2
  done
  [ -n "$wid" ] || fail "no window for ${names[$i]}"
  xdotool windowmove "$wid" "${ox[$i]}" "${oy[$i]}"
  wids+=("$wid")
done
sleep 1

# Clicks at a point of window i, in its own pixels; keys go to the window that has the focus.
# The pointer comes from a pixel aside, so the control under it is chosen even when the last
# click was at the same place.
click() {
  local x=$((${ox[$1]} + $2)) y=$((${oy[$1]} + $3))
  xdotool mousemove $((x + 1)) "$y" mousemove "$x" "$y" click 1
  sleep 0.4
}
focus() { xdotool windowfocus --sync "${wids[$1]}"; sleep 0.3; }
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
shot() { import -window root "$shots/$1.png"; }
# Types a name into the field being edited, over whatever the settings held, and ends the edit.
name() { keys BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace \
  $(echo "$1" | sed 's/./& /g') Return; }
# The crop of window i in a screenshot, for ImageMagick.
part() { echo "800x600+${ox[$2]}+${oy[$2]}"; }
# Pixels (of 480 000) that differ between the crops of window i in two screenshots.
changed() {
  convert "$shots/$2.png" -crop "$(part x "$1")" +repage "$work/a.png"
  convert "$shots/$3.png" -crop "$(part x "$1")" +repage "$work/b.png"
  local n
  n=$(compare -metric AE -fuzz 5% "$work/a.png" "$work/b.png" null: 2>&1 || true)
  echo "${n%%.*}"
}

# Ann hosts "pond" with two levels and is ready.
focus 0
click 0 400 199          # "Мультиплеер": the games screen searches
sleep 3
click 0 190 340; name pond
click 0 190 410; name ann
click 0 100 190          # "Создать игру"
sleep 1
click 0 400 470; keys BackSpace 2 Return
click 0 100 250          # "Готов"
# Bob and Cat find it, join and are ready.
for i in 1 2; do
  focus "$i"
  click "$i" 400 199     # the search finds Ann's game
  sleep 3
  click "$i" 190 410; name "${names[$i]}"
  click "$i" 500 234     # the first game of the table
  click "$i" 100 250     # "Присоединиться"
  sleep 2
  click "$i" 100 250     # "Готов"
  shot "00-${names[$i]}-ready"
done
sleep 2
shot 01-ready-rooms

# From now on Cat's window alone has the focus; Ann starts with a click, as a player with two
# windows open would.
focus 2
click 0 100 190          # "Старт"
sleep 4
shot 02-level-1
sleep 1
shot 03-level-1-later
for i in 0 1 2; do
  room=$(changed "$i" 01-ready-rooms 02-level-1)
  moving=$(changed "$i" 02-level-1 03-level-1-later)
  echo "${names[$i]}: $room pixels left the ready room, $moving moved in a second"
  [ "$room" -gt 100000 ] || fail "${names[$i]}'s window still shows the ready room"
  [ "$moving" -gt 200 ] || fail "${names[$i]}'s window stands still"
done
# Cat rows to the left: every window shows her boat move.
xdotool keydown Left
sleep 1.5
xdotool keyup Left
sleep 0.5
shot 03-cat-rowed
for i in 0 1 2; do
  convert "$shots/03-level-1-later.png" -crop "400x140+$((${ox[$i]} + 100))+$((${oy[$i]} + 40))" \
    +repage "$work/a.png"
  convert "$shots/03-cat-rowed.png" -crop "400x140+$((${ox[$i]} + 100))+$((${oy[$i]} + 40))" \
    +repage "$work/b.png"
  boats=$(compare -metric AE -fuzz 5% "$work/a.png" "$work/b.png" null: 2>&1 || true)
  echo "${names[$i]}: ${boats%%.*} pixels of the boats changed"
  [ "${boats%%.*}" -gt 500 ] || fail "${names[$i]}'s window does not show Cat's boat move"
done
# Cat ends each level by running out of time: "Нет" on the question starts the clock.
# The level number in Cat's window, as drawn in screenshot $1.
level_shown() {
  convert "$shots/$1.png" -crop "70x36+$((${ox[2]} + 70))+$((${oy[2]} + 555))" +repage \
    "$work/level-$1.png"
  echo "$work/level-$1.png"
}
# Waits up to a minute for Cat's level number to change from the one in screenshot $1; the
# level's clock runs on the game's timers, which may lag behind the wall clock.
await_next_level() {
  local before
  before=$(level_shown "$1")
  for n in $(seq 1 30); do
    sleep 2
    shot "$2"
    local d
    d=$(compare -metric AE -fuzz 5% "$before" "$(level_shown "$2")" null: 2>&1 || true)
    [ "${d%%.*}" -gt 20 ] && return 0
  done
  fail "Cat's level did not end"
}
keys Escape
click 2 455 266          # "Нет"
await_next_level 03-cat-rowed 04-level-2
sleep 3                  # the new level's banner
keys Escape
click 2 455 266
# The last level's end shows the final standings, where the level number stays: wait for them.
for n in $(seq 1 30); do
  sleep 2
  shot 06-final
  [ "$(changed 2 04-level-2 06-final)" -gt 60000 ] && break
done
sleep 2
shot 06-final
for i in 0 1 2; do
  board=$(changed "$i" 04-level-2 06-final)
  echo "${names[$i]}: $board pixels changed for the final standings"
  [ "$board" -gt 60000 ] || fail "${names[$i]}'s window does not show the final standings"
done
echo "all three windows drew the match"
INNER
# A display of its own, numbered away from the other tests' (a screen wider than 2048 pixels
# shows nothing of the windows in its screenshots).
ip netns exec "$ns" xvfb-run -a -n $((300 + $$ % 600)) -s "-screen 0 1600x1200x24" \
  bash "$work/inside.sh" "$work" "$shots"
echo "screenshots in $shots"
