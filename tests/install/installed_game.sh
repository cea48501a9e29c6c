#!/usr/bin/env bash
# Installs the built game into a temporary DESTDIR, checks the desktop entry, icons and metainfo
# with the validators, then starts the installed program in a virtual X display: it must find
# its own Data/ and Sound/, write Config.cfg under XDG_CONFIG_HOME (never in the prefix), and
# end cleanly through "Выход" and "Да".
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr > "$work/install.log"
usr=$dest/usr

# The files a player's system gets, and nothing of the build's own.
for f in bin/klevaria share/klevaria/Data/MenuImgs.dxg share/klevaria/Data/GameImgs.dxg \
         share/klevaria/Sound/1.xm share/klevaria/Sound/2.xm \
         share/icons/hicolor/scalable/apps/klevaria.svg share/man/man6/klevaria.6.gz \
         share/doc/klevaria/copyright; do
  [ -s "$usr/$f" ] || fail "$f not installed"
done
for server in klevaria-world klevaria-coordinator; do
  [ ! -e "$usr/bin/$server" ] || fail "$server is installed with the game"
done
[ ! -e "$usr/bin/klevaria-screens" ] || fail "a build tool is installed with the game"
for size in 16 22 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/klevaria.png
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "icon $png"
done
desktop=$(ls "$usr"/share/applications/*.desktop)
metainfo=$(ls "$usr"/share/metainfo/*.metainfo.xml)
[ "$(basename "$desktop" .desktop)" = "$(basename "$metainfo" .metainfo.xml)" ] ||
  fail "the desktop entry and the metainfo name different ids"
grep -qx 'Name\[ru\]=Клевария мультиплейер' "$desktop" || fail "no Russian name"
grep -qx 'Categories=Game;ArcadeGame;' "$desktop" || fail "not in the Game category"
desktop-file-validate "$desktop"
appstreamcli validate --no-net --pedantic "$metainfo"
# The tree as a whole: the metainfo's launchable must name the installed desktop entry.
appstreamcli validate-tree --no-net --pedantic "$dest"
echo "desktop entry, icons and metainfo: valid"

# The options, on standard output.
[ "$("$usr/bin/klevaria" --version)" = "klevaria $version" ] || fail "--version"
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME"
help=$("$usr/bin/klevaria" --help)
echo "$help"
grep -qF "Pictures and music: $usr/share/klevaria/" <<< "$help" || fail "--help data folder"
grep -qF "Settings and high scores: $XDG_CONFIG_HOME/klevaria/Config.cfg" <<< "$help" ||
  fail "--help settings file"
[ ! -e "$XDG_CONFIG_HOME" ] || fail "an option wrote settings"

# The installed game in a virtual display.
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy
export KV_GAME_WINDOW_SH=$(cd "$(dirname "$0")/../support" && pwd)/game_window.sh
cat > "$work/inside.sh" <<'INNER'
set -euo pipefail
cd "$1"
"$2" 2> stderr.log &
pid=$!
source "$KV_GAME_WINDOW_SH"
wid=$(game_window)
[ -n "$wid" ] || { echo "no window"; kill $pid; exit 1; }
wait_drawn || { echo "the window stayed blank"; kill $pid; exit 1; }
kill -0 $pid 2>/dev/null || { echo "the game ended by itself"; cat stderr.log; exit 1; }
# "Выход", then "Да": the settings are saved and the program ends.
quit_through_menu $pid || { echo "the confirmed Exit did not end the program"; kill $pid; exit 1; }
wait $pid || { echo "the program ended with $?"; cat stderr.log; exit 1; }
cat stderr.log
INNER
touch "$work/before"
xvfb-run -a -s "-screen 0 800x600x24" bash "$work/inside.sh" "$work" "$usr/bin/klevaria"

config=$XDG_CONFIG_HOME/klevaria/Config.cfg
[ "$(stat -c %s "$config")" = 240 ] || fail "no 240-byte $config"
[ "$(stat -c %a "$XDG_CONFIG_HOME/klevaria")" = 700 ] || fail "the settings folder is not private"
# Byte 0 is MusicOn: still 1 only if Sound/1.xm was found and loaded.
[ "$(od -An -tu1 -N1 "$config" | tr -d ' ')" = 1 ] || fail "the music was not found"
written=$(find "$dest" -newer "$work/before" ! -type d)
[ -z "$written" ] || fail "written into the prefix: $written"
[ -z "$(find "$HOME" "$work" -maxdepth 1 -name Config.cfg)" ] || fail "a stray Config.cfg"
echo "the installed game started, found its data, saved $config and ended"
