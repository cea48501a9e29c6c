#!/usr/bin/env bash
# Starts the real game in a virtual X display, checks its window, watches it idle for ten
# seconds (frame rate and processor use are printed), walks the main menu with the keyboard,
# takes screenshots, closes the window as a window manager does and answers "Нет", and ends the
# game through Exit; then starts it again and ends it with SIGTERM. What it checks it waits
# for on screen, so a busy machine only makes it slower.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
game_dir=$(cd "$1" && pwd)
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the game folder of its own, so the test writes its Config.cfg there.
cp "$game_dir/klevaria" "$work/"
ln -s "$game_dir/Data" "$work/Data"
ln -s "$game_dir/Sound" "$work/Sound"
# Windowed, so the window manager-less display shows the window at 800 x 600.
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy KLEVARIA_FPS=1 SDL_RENDER_DRIVER=${SDL_RENDER_DRIVER:-}

export KV_GAME_WINDOW_SH=$here/../support/game_window.sh
cat > "$work/inside.sh" <<'INNER'
set -euo pipefail
cd "$1"
./klevaria 2> stderr.log &
pid=$!
source "$KV_GAME_WINDOW_SH"
wid=$(game_window)
title=$( [ -n "$wid" ] && xdotool getwindowname "$wid" || true)
if [ "$title" != "Клевария мультиплейер" ]; then
  echo "no window titled Клевария мультиплейер (found: '$title')"
  kill $pid
  exit 1
fi
echo "window title: $title"
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "window $WIDTH x $HEIGHT"
wait_drawn || { echo "the window stayed blank"; exit 1; }
sleep 1
import -window root "$2/01-menu.png"
# Ten idle seconds on the menu.
t0=$(awk '{print $14 + $15}' /proc/$pid/stat)
sleep 10
t1=$(awk '{print $14 + $15}' /proc/$pid/stat)
hz=$(getconf CLK_TCK)
echo "idle processor use: $(( (t1 - t0) * 100 / hz / 10 ))% of one core over 10 s"
grep "frames per second" stderr.log | tail -2 || true
# Keyboard: point at "Мультиплеер" once so the selection is known, move the pointer away, then
# Down to "Новая игра" and Enter; steer and let the time run out (the hook stays up, so
# nothing is caught and the level cannot be won).
xdotool mousemove 400 199
sleep 0.3
xdotool mousemove 790 590
sleep 0.3
xdotool key --window "$wid" Down
sleep 0.3
import -window root "$2/02-menu-start-selected.png"
xdotool key --window "$wid" Return
sleep 3
xdotool keydown --window "$wid" Left
sleep 0.5
xdotool keyup --window "$wid" Left
import -window root "$2/03-game-keyboard.png"
sleep 11.5
import -window root "$2/04-game-over.png"
# "КОНЕЦ ИГРЫ", then the main menu.
wait_menu "$2/01-menu.png" 300 || {
  import -window root "$2/failed.png"
  echo "the game over did not lead back to the menu (failed.png shows the screen)"
  exit 1
}
import -window root "$2/05-back-to-menu.png"
# Mouse: click "Новая игра", hold the button to lower the hook, steer, leave through "Да".
xdotool mousemove 400 248 click 1
sleep 3
xdotool mousedown 1
sleep 1
xdotool mousemove 500 300
sleep 0.2
xdotool mousemove 520 300
sleep 0.2
xdotool mouseup 1
sleep 0.3
import -window root "$2/06-game-mouse.png"
xdotool key --window "$wid" Escape
wait_board far "$2/06-game-mouse.png" || { echo "Escape during play asked nothing"; exit 1; }
import -window root "$2/07-leave-question.png"
xdotool mousemove 350 266 click 1
wait_menu "$2/01-menu.png" || { echo "\"Да\" did not leave the game"; exit 1; }
import -window root "$2/08-menu-again.png"
# "Выход", then "Да": the program saves its settings and ends.
quit_through_menu $pid || { echo "the confirmed Exit did not end the program"; exit 1; }
rc=0
wait $pid || rc=$?
if [ $rc -ne 0 ]; then echo "the confirmed Exit ended the program with code $rc"; exit 1; fi
test -s Config.cfg || { echo "no Config.cfg written"; exit 1; }
echo "the confirmed Exit ended the program and saved Config.cfg"
grep -v "frames per second" stderr.log || true

# Again, windowed: start-up has nothing to write now, so a new Config.cfg at the end can only
# come from the save on the way out.
printf '\001' | dd of=Config.cfg bs=1 seek=2 conv=notrunc status=none
before=$(stat -c %i Config.cfg)
./klevaria 2> stderr.log &
pid=$!
wid=$(game_window)
wait_drawn || { echo "the window stayed blank"; exit 1; }
sleep 1
# The window manager's close, answered "Нет" by Escape: one question, then the main menu as it
# was. The pointer waits in a corner, where it lights nothing; Escape twice on the menu leaves
# it as "Нет" does (the multiplayer sign lit), for the picture to compare with.
xdotool mousemove 790 590
sleep 0.3
import -window root menu.png
xdotool key --window "$wid" Escape
wait_board far menu.png || { echo "Escape on the menu asked nothing"; exit 1; }
xdotool key --window "$wid" Escape
wait_board near menu.png || { echo "Escape did not answer the question"; exit 1; }
sleep 0.5
import -window root "$2/09-menu-before-close.png"
/usr/bin/python3 "$3/wm_delete.py" "$wid"
wait_board far "$2/09-menu-before-close.png" || true
import -window root "$2/10-close-question.png"
xdotool key --window "$wid" Escape
wait_board near "$2/09-menu-before-close.png" 100 || true
import -window root "$2/11-menu-after-no.png"
shown=$(board_diff "$2/09-menu-before-close.png" "$2/10-close-question.png")
left=$(board_diff "$2/09-menu-before-close.png" "$2/11-menu-after-no.png")
echo "close request: $shown pixels of the board changed; after \"Нет\" $left differ from before"
if [ "${shown%%.*}" -lt 20000 ]; then echo "the close request showed no question"; exit 1; fi
if [ "${left%%.*}" -gt 100 ]; then echo "the main menu is not whole after \"Нет\""; exit 1; fi
# SIGTERM ends the game at once, without a question, saving its settings.
t0=$(date +%s%N)
kill -TERM $pid
wait_end $pid || true
t1=$(date +%s%N)
if kill -0 $pid 2>/dev/null; then echo "SIGTERM did not end the program"; kill -KILL $pid; exit 1; fi
rc=0
wait $pid || rc=$?
echo "SIGTERM ended the program with code $rc after $(( (t1 - t0) / 1000000 )) ms"
if [ $rc -ne 0 ]; then exit 1; fi
if [ "$(stat -c %i Config.cfg)" = "$before" ]; then echo "SIGTERM left Config.cfg unsaved"; exit 1; fi
grep -v "frames per second" stderr.log || true
INNER
xvfb-run -a -s "-screen 0 800x600x24" bash "$work/inside.sh" "$work" "$shots" "$here"
echo "screenshots in $shots"
