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
