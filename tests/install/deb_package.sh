#!/usr/bin/env bash
# Builds the Debian package with CPack from the built tree and inspects it with dpkg-deb: its
# fields, the libraries and fonts it depends on, its files, lintian's verdict, whether apt could
# install it here, and the packaged program itself. Installing it for real changes the system,
# so that is left to a person (see README, "Install").
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > cpack.log) ||
  { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb=$work/out/klevaria_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/out"; fail "no klevaria_${version}_${arch}.deb"; }

dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = klevaria ] || fail "Package"
[ "$(field Version)" = "$version" ] || fail "Version"
[ "$(field Section)" = games ] || fail "Section"
depends=$(field Depends)
names=$(tr ',' '\n' <<< "$depends" | sed 's/^ *//; s/ .*//')
# Found by dpkg-shlibdeps from the program, plus the fonts it looks up by name.
for dep in libc6 libstdc++6 libsdl2-2.0-0 libsdl2-image-2.0-0 libsdl2-ttf-2.0-0 libfontconfig1 \
           libcurl4 libenet7 libxmp4 fonts-comfortaa fonts-liberation2; do
  grep -qxF "$dep" <<< "$names" || fail "Depends lacks $dep: $depends"
done

dpkg-deb --contents "$deb" > "$work/contents"
files=$(awk '$1 !~ /^d/ {print $6}' "$work/contents" | sort)
expected=$(sort <<'LIST'
./usr/bin/klevaria
./usr/share/applications/org.example.klevaria.desktop
./usr/share/doc/klevaria/changelog.gz
./usr/share/doc/klevaria/copyright
./usr/share/icons/hicolor/128x128/apps/klevaria.png
./usr/share/icons/hicolor/16x16/apps/klevaria.png
./usr/share/icons/hicolor/22x22/apps/klevaria.png
./usr/share/icons/hicolor/24x24/apps/klevaria.png
./usr/share/icons/hicolor/256x256/apps/klevaria.png
./usr/share/icons/hicolor/32x32/apps/klevaria.png
./usr/share/icons/hicolor/48x48/apps/klevaria.png
./usr/share/icons/hicolor/64x64/apps/klevaria.png
./usr/share/icons/hicolor/scalable/apps/klevaria.svg
./usr/share/klevaria/Data/GameImgs.dxg
./usr/share/klevaria/Data/MenuImgs.dxg
./usr/share/klevaria/Sound/1.xm
./usr/share/klevaria/Sound/2.xm
./usr/share/lintian/overrides/klevaria
./usr/share/man/man6/klevaria.6.gz
./usr/share/metainfo/org.example.klevaria.metainfo.xml
LIST
)
# The ids follow the KV_APP_ID setting.
app_id=$(sed -n 's/^KV_APP_ID:STRING=//p' "$build/CMakeCache.txt")
expected=${expected//org.example.klevaria/$app_id}
if [ "$files" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$files") || true
  fail "the package's files differ from the list above"
fi
awk '{print $2}' "$work/contents" | grep -qv '^root/root$' && fail "files not owned by root"
grep -q '^-rwxr-xr-x .* ./usr/bin/klevaria$' "$work/contents" || fail "program mode"
if awk '$1 ~ /^-/ && $6 != "./usr/bin/klevaria"' "$work/contents" | grep -qv '^-rw-r--r--'; then
  fail "data files not 0644"
fi

# Debian's own checks; the one override the package carries is explained in it.
# Lintian leaves a cache file of its own in the temporary folder: it gets this test's.
TMPDIR=$work lintian --fail-on error,warning "$deb" > "$work/lintian" 2>&1 ||
  { grep -v 'root privileges' "$work/lintian"; fail "lintian"; }
# Every dependency can be met here: apt only simulates, the system is not changed.
apt-get -s install --reinstall "$deb" | grep -q '^Inst klevaria ' || fail "apt-get cannot install it"

# The packaged program: stripped, and it runs from the unpacked tree.
dpkg-deb --extract "$deb" "$work/root"
file "$work/root/usr/bin/klevaria" | grep -q ', stripped' || fail "the program is not stripped"
[ "$("$work/root/usr/bin/klevaria" --version)" = "klevaria $version" ] || fail "--version"
echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes, Depends: $depends"
