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
# crop_to FILE I SHOT CROP: the crop WxH+X+Y of window i in a screenshot, as FILE.
crop_to() {
  local size=${4%%+*} x=${4#*+} y=${4##*+}
  x=${x%%+*}
  convert "$shots/$3.png" -crop "$size+$((${ox[$2]} + x))+$((${oy[$2]} + y))" +repage "$1"
}
# differ I SHOT J OTHER CROP: pixels that differ between the crop of window i in SHOT and of
# window j in OTHER.
differ() {
  crop_to "$work/a.png" "$1" "$2" "$5"
  crop_to "$work/b.png" "$3" "$4" "$5"
  local n
  n=$(compare -metric AE -fuzz 5% "$work/a.png" "$work/b.png" null: 2>&1 || true)
  echo "${n%%.*}"
}
# Pixels that differ between window i in two screenshots, inside a crop (the whole window,
# 480 000 pixels, unless given).
changed_in() { differ "$1" "$2" "$1" "$3" "${4:-800x600+0+0}"; }
changed() { changed_in "$1" "$2" "$3"; }
# await I near|far J OTHER CROP PIXELS: takes screenshots until the crop of window i differs
# from that of window j in OTHER by at most (near) or at least (far) PIXELS; false after a
# minute, which only ends a test whose game hangs.
await() {
  local d
  for _ in $(seq 1 120); do
    shot now
    d=$(differ "$1" now "$3" "$4" "$5")
    if { [ "$2" = near ] && [ "$d" -le "$6" ]; } || { [ "$2" = far ] && [ "$d" -ge "$6" ]; }; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}
title=240x30+290+138      # the board's title: which screen a window shows
first_game=390x24+315+222 # the first row of the games table

# Ann hosts "pond" with two levels and is ready.
focus 0
click 0 400 199          # "Мультиплеер": the games screen searches
sleep 3
shot 00-ann-games        # an empty table: nobody hosts yet
click 0 190 340; name pond
click 0 190 410; name ann
click 0 100 190          # "Создать игру"
sleep 1
click 0 400 470; keys BackSpace 2 Return
click 0 100 250          # "Готов"
shot 00-ann-room
# Bob and Cat find it, join and are ready, each step once their window shows the last one done.
for i in 1 2; do
  focus "$i"
  click "$i" 400 199     # the search finds Ann's game
  await "$i" near 0 00-ann-games $title 100 || fail "${names[$i]}'s window shows no games screen"
  await "$i" far 0 00-ann-games $first_game 40 || fail "${names[$i]}'s search found no game"
  click "$i" 190 410; name "${names[$i]}"
  click "$i" 500 234     # the first game of the table
  click "$i" 100 250     # "Присоединиться"
  await "$i" near 0 00-ann-room $title 100 || fail "${names[$i]}'s window shows no ready room"
  click "$i" 100 250     # "Готов"
  shot "00-${names[$i]}-ready"
done
sleep 2
shot 01-ready-rooms

# From now on Cat's window alone has the focus; Ann starts with a click, as a player with two
# windows open would.
focus 2
click 0 100 190          # "Старт"
# Each wait below ends when every window shows what it waits for; its minute only ends a test
# whose windows never do, however long a busy machine takes to draw.
# all_changed SHOT REFERENCE PIXELS [CROP]: takes screenshot SHOT until every window differs from
# REFERENCE by more than PIXELS (inside CROP of each window when given, as WxH+X+Y).
all_changed() {
  for _ in $(seq 1 60); do
    sleep 1
    shot "$1"
    local i ok=0
    for i in 0 1 2; do [ "$(changed_in "$i" "$2" "$1" "${4:-}")" -gt "$3" ] && ok=$((ok + 1)); done
    [ $ok -eq 3 ] && return 0
  done
  return 1
}
all_changed 02-level-1 01-ready-rooms 100000 || true
all_changed 03-level-1-later 02-level-1 200 || true
for i in 0 1 2; do
  room=$(changed "$i" 01-ready-rooms 02-level-1)
  moving=$(changed "$i" 02-level-1 03-level-1-later)
  echo "${names[$i]}: $room pixels left the ready room, then $moving moved"
  [ "$room" -gt 100000 ] || fail "${names[$i]}'s window still shows the ready room"
  [ "$moving" -gt 200 ] || fail "${names[$i]}'s window stands still"
done
# Cat rows to the left, as long as it takes: every window shows her boat move.
boats_crop=400x140+100+40
xdotool keydown Left
all_changed 03-cat-rowed 03-level-1-later 500 $boats_crop || true
xdotool keyup Left
for i in 0 1 2; do
  boats=$(changed_in "$i" 03-level-1-later 03-cat-rowed $boats_crop)
  echo "${names[$i]}: $boats pixels of the boats changed"
  [ "$boats" -gt 500 ] || fail "${names[$i]}'s window does not show Cat's boat move"
done
# Cat ends each level by running out of time: "Нет" on the question starts the clock.
# The level number in Cat's window, as drawn in screenshot $1.
level_shown() {
  convert "$shots/$1.png" -crop "70x36+$((${ox[2]} + 70))+$((${oy[2]} + 555))" +repage \
    "$work/level-$1.png"
  echo "$work/level-$1.png"
}
# Waits up to five minutes for Cat's level number to change from the one in screenshot $1; the
# level's clock runs on the game's timers, which lag behind the wall clock on a busy machine.
await_next_level() {
  local before
  before=$(level_shown "$1")
  for n in $(seq 1 150); do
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
for n in $(seq 1 150); do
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
