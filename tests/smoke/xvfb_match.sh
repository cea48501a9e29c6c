#!/usr/bin/env bash
# Three real game windows side by side on one virtual display without a window manager play a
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
pids=() wids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "FAILED: $*"; for n in "${names[@]}"; do cat "$work/$n/stderr.log" || true; done; exit 1; }

for i in 0 1 2; do
  (cd "$work/${names[$i]}" && exec ./klevaria 2> stderr.log) &
  pids+=($!)
done
# Each window by its process, moved to its own third of the display.
for i in 0 1 2; do
  wid=""
  for _ in $(seq 1 50); do
    wid=$(xdotool search --pid "${pids[$i]}" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  [ -n "$wid" ] || fail "no window for ${names[$i]}"
  xdotool windowmove "$wid" $((800 * i)) 0
  wids+=("$wid")
done
sleep 1

# Clicks at a point of window i, in its own pixels; keys go to the window that has the focus.
click() { xdotool mousemove $((800 * $1 + $2)) "$3" click 1; sleep 0.4; }
focus() { xdotool windowfocus --sync "${wids[$1]}"; sleep 0.3; }
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
shot() { import -window root "$shots/$1.png"; }
# The crop of window i in a screenshot, for ImageMagick.
part() { echo "800x600+$((800 * $2))+0"; }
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
click 0 190 340; keys p o n d Return
click 0 190 410; keys a n n Return
click 0 100 190          # "Создать игру"
sleep 1
click 0 400 470; keys BackSpace 2 Return
click 0 100 250          # "Готов"
# Bob and Cat find it, join and are ready.
for i in 1 2; do
  focus "$i"
  click "$i" 400 199     # the search finds Ann's game
  sleep 3
  click "$i" 190 410; keys ${names[$i]:0:1} ${names[$i]:1:1} ${names[$i]:2:1} Return
  click "$i" 500 234     # the first game of the table
  click "$i" 100 250     # "Присоединиться"
  sleep 2
  click "$i" 100 250     # "Готов"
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
# Cat ends each level by running out of time: "Нет" on the question starts the clock.
for level in 1 2; do
  keys Escape
  click 2 455 266        # "Нет"
  sleep 16
  shot "0$((3 + level))-after-level-$level"
done
sleep 3
shot 06-final
for i in 0 1 2; do
  board=$(changed "$i" 03-level-1-later 06-final)
  echo "${names[$i]}: $board pixels changed for the final standings"
  [ "$board" -gt 60000 ] || fail "${names[$i]}'s window does not show the final standings"
done
echo "all three windows drew the match"
INNER
ip netns exec "$ns" xvfb-run -a -s "-screen 0 2400x600x24" bash "$work/inside.sh" "$work" "$shots"
echo "screenshots in $shots"
