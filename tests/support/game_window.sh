# Sourced by the tests that run the game under Xvfb.

# Prints the id of the game's window once it has appeared, or nothing after ten seconds. The
# window is found by its class: xdotool's name search does not match non-ASCII titles.
game_window() {
  local wid=""
  for _ in $(seq 1 50); do
    wid=$(xdotool search --class klevaria 2>/dev/null | head -1 || true)
    if [ -n "$wid" ]; then break; fi
    sleep 0.2
  done
  printf '%s' "$wid"
}

# Presses "Выход" on the main menu, then "Да", and waits up to five seconds for the game (process
# $1) to end; false if it is still running.
quit_through_menu() {
  xdotool mousemove 400 490 click 1
  sleep 0.5
  xdotool mousemove 350 266 click 1
  for _ in $(seq 1 25); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}
