# Sourced by the tests that run the game under Xvfb. Every wait here ends at what it waits for
# on screen; its limit only ends a test whose game hangs, however busy the machine.

# Prints the id of the game's window once it has appeared, or nothing after a minute. The
# window is found by its class: xdotool's name search does not match non-ASCII titles.
game_window() {
  local wid=""
  for _ in $(seq 1 300); do
    wid=$(xdotool search --class klevaria 2>/dev/null | head -1 || true)
    if [ -n "$wid" ]; then break; fi
    sleep 0.2
  done
  printf '%s' "$wid"
}

# until_screen SECONDS TEST...: takes screenshots until TEST, given the screenshot's file as
# its last word, holds; false after SECONDS.
until_screen() {
  local seconds=$1 now end status=1
  shift
  now=$(mktemp --suffix=.png)
  end=$(($(date +%s) + seconds))
  while [ "$(date +%s)" -lt "$end" ]; do
    import -window root "$now"
    if "$@" "$now"; then
      status=0
      break
    fi
    sleep 0.2
  done
  rm -f "$now"
  return $status
}

# Waits up to a minute until the game has drawn its first frame: a busy machine may show its
# window blank for a while. False if it never does.
drawn() { [ "$(convert "$1" -format '%[fx:maxima]' info:)" != 0 ]; }
wait_drawn() { until_screen 60 drawn; }

# Where the dialog boards sit (the questions', or the menu's buttons under them), and the main
# menu's title, which nothing else shows.
kv_board=400x230+220+120
kv_title=480x110+160+20

# region_diff A B GEOMETRY: the pixels that differ between two screenshots inside GEOMETRY.
region_diff() {
  local a b
  a=$(mktemp --suffix=.png)
  b=$(mktemp --suffix=.png)
  convert "$1" -crop "$3" +repage "$a"
  convert "$2" -crop "$3" +repage "$b"
  compare -metric AE -fuzz 5% "$a" "$b" null: 2>&1 || true
  rm -f "$a" "$b"
}

board_diff() { region_diff "$1" "$2" $kv_board; }

# region_is near|far REFERENCE GEOMETRY PIXELS SCREENSHOT: whether SCREENSHOT differs from
# REFERENCE inside GEOMETRY by at most (near) or at least (far) PIXELS.
region_is() {
  local diff
  diff=$(region_diff "$2" "$5" "$3")
  diff=${diff%%.*}
  { [ "$1" = near ] && [ "$diff" -le "$4" ]; } || { [ "$1" = far ] && [ "$diff" -ge "$4" ]; }
}

# wait_region near|far REFERENCE GEOMETRY PIXELS [SECONDS]: waits until the screen differs from
# the screenshot REFERENCE inside GEOMETRY by at most (near) or at least (far) PIXELS; false
# after SECONDS (a minute unless given).
wait_region() { until_screen "${5:-60}" region_is "$1" "$2" "$3" "$4"; }

# wait_board near|far REFERENCE [PIXELS]: until a question has gone (near) or come (far). A
# question covers the board almost whole (some 90000 pixels), while the menu's lit button
# moving from one sign to another changes some 22000.
wait_board() { wait_region "$1" "$2" $kv_board "${3:-45000}"; }

# wait_menu REFERENCE [SECONDS]: until the main menu shows, as on the screenshot REFERENCE.
wait_menu() { wait_region near "$1" $kv_title 1000 "${2:-60}"; }

# Waits up to a minute for process $1 to end; false if it is still running.
wait_end() {
  for _ in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}

# Presses "Выход" on the main menu, then, once the question shows, "Да", and waits for the game
# (process $1) to end; false if it is still running.
quit_through_menu() {
  local menu status=0
  menu=$(mktemp --suffix=.png)
  import -window root "$menu"
  xdotool mousemove 400 490 click 1
  wait_board far "$menu" || status=1
  rm -f "$menu"
  [ $status -eq 0 ] || return 1
  xdotool mousemove 350 266 click 1
  wait_end "$1"
}
