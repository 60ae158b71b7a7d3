#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user meets it:
#
#   scripts/package-check.sh
#
# make package; apt install ./glowmoth_*.deb; from /tmp the installed show
# plays (dummy video and sound drivers), its voice speaks, its captions show
# in the font it depends on, glowpack lists the nineteen pictures it carries,
# a stripped copy plays from the menu entry's folder, the manual pages show,
# the validators and lintian pass; then apt remove glowmoth leaves nothing of
# it in /usr.
#
# It installs and removes a package system-wide, so it is meant for a
# throw-away Debian root (CI runs it in its fresh Debian 13 root) and runs as
# root there. Exit status 0 when every check passed.
set -euo pipefail

cd "$(dirname "$0")/.."
source_dir=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: installs a package system-wide: run it as root, in a throw-away Debian root" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' glowmoth 2>/dev/null | grep -q 'installed'; then
  echo "$0: glowmoth is already installed here; this check wants a machine without it" >&2
  exit 2
fi

failures=0
step() { printf '\n== %s\n' "$*"; }
pass() { printf 'ok   %s\n' "$*"; }
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

work=$(mktemp -d /tmp/glowmoth-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

step "make package"
make package
debs=(glowmoth_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "$0: make package left ${#debs[@]} packages: ${debs[*]}" >&2
  exit 1
fi
deb=$source_dir/${debs[0]}
dpkg-deb --info "$deb"

step "lintian"
# Warnings and remarks are shown; only an error fails the check.
if lintian --fail-on error --info "$deb"; then
  pass "lintian reports no error"
else
  fail "lintian reports errors"
fi

step "apt install ./${debs[0]}"
# Everything under /usr before, to compare with after the removal.
find /usr -xdev | sort > "$work/usr-before"
export DEBIAN_FRONTEND=noninteractive
apt install -y "./${debs[0]}"

cd /tmp
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
unset DISPLAY

step "the installed show, from /tmp"
show=$(command -v glowmoth || true)
if [ "$show" = /usr/bin/glowmoth ]; then pass "glowmoth is $show"; else fail "glowmoth is '$show'"; fi

# The live voice on SDL's dummy sound driver, as a desktop would play it.
status=0
GLOWMOTH_TRACE=1 GLOWMOTH_TEST_QUIT_MS=4000 glowmoth w > "$work/show.out" 2> "$work/show.err" || status=$?
cat "$work/show.err"
if [ $status -eq 0 ] && grep -qx "glowmoth: archive /proc/self/exe" "$work/show.err" &&
   grep -qx "glowmoth: pictures 19 of 19" "$work/show.err" &&
   grep -qx "glowmoth: first frame" "$work/show.err" &&
   ! grep -q "no usable sound device" "$work/show.err"; then
  pass "the show plays from its own archive, with a sound device"
else
  fail "the show did not play (status $status)"
fi

# The voice itself, captured: espeak-ng and its data came with the package.
status=0
GLOWMOTH_SPEECH=capture:$work/voice.wav GLOWMOTH_TEST_QUIT_MS=5000 glowmoth w 2> "$work/voice.err" || status=$?
# A WAV header is 44 bytes; the first passage starts at 2 s, so three
# seconds of 16-bit speech are tens of kilobytes, most of them not zero.
voiced=$(od -An -v -tu1 -j44 "$work/voice.wav" 2>/dev/null | tr -s ' ' '\n' | grep -cv '^0*$' || true)
if [ $status -eq 0 ] && [ "${voiced:-0}" -gt 10000 ]; then
  pass "the voice speaks ($voiced non-zero bytes in 5 s)"
else
  cat "$work/voice.err"
  fail "the voice said nothing (status $status, $voiced non-zero bytes)"
fi

# Captions, in DejaVu Sans: the package depends on the font.
if dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qx ' *fonts-dejavu-core'; then
  pass "the package depends on fonts-dejavu-core"
else
  fail "the package does not depend on fonts-dejavu-core: $(dpkg-deb -f "$deb" Depends)"
fi
status=0
GLOWMOTH_TRACE=1 GLOWMOTH_TEST_QUIT_MS=4000 glowmoth w c > /dev/null 2> "$work/captions.err" || status=$?
if [ $status -eq 0 ] && grep -q "^glowmoth: caption at [0-9]* ms, tick [0-9]*: passage [0-9]* cue 1 words 0-[0-9]* spoken 0$" "$work/captions.err" &&
   ! grep -q "captions need the font" "$work/captions.err"; then
  pass "glowmoth w c shows the first passage's caption"
else
  cat "$work/captions.err"
  fail "glowmoth w c showed no caption (status $status)"
fi

step "glowpack list \"\$(command -v glowmoth)\""
if glowpack list "$(command -v glowmoth)" > "$work/list"; then
  cat "$work/list"
  expected=$(for n in $(seq 1 19); do echo "data/2t$n.png"; done)
  if [ "$(awk '{ print $NF }' "$work/list")" = "$expected" ]; then
    pass "the installed show carries the nineteen pictures"
  else
    fail "the installed show carries other entries"
  fi
else
  fail "glowpack found no archive in the installed show"
fi
if glowpack verify "$(command -v glowmoth)"; then pass "every picture decodes"; else fail "glowpack verify"; fi
for tool in glowpack glowmoth-render; do
  out=$($tool --version || true)
  if [ "$out" = "$tool $(dpkg-query -W -f='${Version}' glowmoth)" ]; then pass "$out"; else fail "$tool --version said '$out'"; fi
done

step "the renderer, one second"
if glowmoth-render --seconds 1 -o "$work/render" > "$work/render.out" 2>&1 &&
   [ -s "$work/render/show.wav" ] && [ -f "$work/render/show.srt" ] &&
   { [ -s "$work/render/show.mp4" ] || [ -s "$work/render/show.y4m" ]; }; then
  pass "glowmoth-render renders from its own archive ($(ls "$work/render" | tr '\n' ' '))"
else
  cat "$work/render.out"
  fail "glowmoth-render"
fi

step "a stripped copy, started the way the menu starts it"
desktop=$(ls /usr/share/applications/*glowmoth*.desktop)
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)
path_line=$(sed -n 's/^Path=//p' "$desktop" | head -n 1)
echo "Exec=$exec_line Path=$path_line"
mkdir -p "$work/stripped"
strip -o "$work/stripped/glowmoth" "$exec_line"
if glowpack list "$work/stripped/glowmoth" > /dev/null 2>&1; then
  fail "strip kept the archive; the stripped case is not tested"
fi
status=0
(cd "$path_line" && GLOWMOTH_SPEECH=silent GLOWMOTH_TRACE=1 GLOWMOTH_TEST_QUIT_MS=1500 \
  "$work/stripped/glowmoth") 2> "$work/stripped.err" || status=$?
if [ $status -eq 0 ] && grep -qx "glowmoth: archive glowmoth.dat" "$work/stripped.err" &&
   grep -qx "glowmoth: pictures 19 of 19" "$work/stripped.err"; then
  pass "a stripped glowmoth plays from $path_line"
else
  cat "$work/stripped.err"
  fail "a stripped glowmoth does not play from the menu entry's folder (status $status)"
fi

step "manual pages"
for page in glowmoth glowpack glowmoth-render; do
  if MANWIDTH=80 man "$page" 2> "$work/man.err" | grep -q "^NAME" && [ ! -s "$work/man.err" ]; then
    pass "man $page"
  else
    cat "$work/man.err"
    fail "man $page"
  fi
  file=/usr/share/man/man1/$page.1.gz
  if LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 > /dev/null | tee "$work/warnings" | grep -q .; then
    fail "man --warnings -l $file"
  else
    pass "man --warnings -l $file: no warning"
  fi
done
MANWIDTH=80 man glowpack | head -n 12

step "validators"
if desktop-file-validate "$desktop"; then pass "desktop-file-validate $desktop"; else fail "desktop-file-validate"; fi
metainfo=$(ls /usr/share/metainfo/*glowmoth*.xml)
if appstreamcli validate --no-net "$metainfo"; then pass "appstreamcli validate $metainfo"; else fail "appstreamcli validate"; fi

step "apt remove glowmoth"
cd "$source_dir"
apt remove -y glowmoth
find /usr -xdev | sort > "$work/usr-after"
if diff "$work/usr-before" "$work/usr-after"; then
  pass "/usr holds exactly what it held before the install"
else
  fail "/usr differs from before the install (above)"
fi
left=$(find /usr -xdev \( -iname '*glowmoth*' -o -iname 'glowpack*' \) | head)
if [ -z "$left" ]; then pass "nothing named glowmoth is left in /usr"; else fail "left in /usr: $left"; fi

echo
if [ $failures -ne 0 ]; then
  echo "package check: $failures failed"
  exit 1
fi
echo "package check: all passed"
