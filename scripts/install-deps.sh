#!/usr/bin/env bash
# Installs the Debian packages Glowmoth needs to build, test and run.
# Idempotent: only missing packages are installed, and apt's lists are
# refreshed only when something is missing.
#
# Every name here exists on Debian 12 and Debian 13 alike: release-specific
# packages (clang's runtime, say) come in through the names that follow the
# release's default version.
set -euo pipefail

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

packages=(
  build-essential cmake pkg-config git
  libsdl-image1.2-dev libsdl-ttf2.0-dev zlib1g-dev libdeflate-dev
  libespeak-ng-dev espeak-ng libpulse-dev
  pulseaudio pulseaudio-utils libasound2-plugins
  libx11-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-dev
  debootstrap  # scripts/fresh-root.sh, for CI's fresh machine
  xvfb xauth xdotool x11-apps imagemagick
  librsvg2-bin pngquant fonts-dejavu-core
  ffmpeg
  desktop-file-utils appstream man-db lintian
)

# SDL 1.2 comes as classic SDL 1.2 or as sdl12-compat (SDL 1.2's interface
# over SDL2; Debian 13's libsdl1.2-dev is that). Either one already installed
# is kept: asking for the other would have apt refuse or swap it. With neither,
# the release's own libsdl1.2-dev is installed, whichever it is.
if ! installed libsdl1.2-dev && ! installed libsdl1.2-compat-dev; then
  packages+=(libsdl1.2-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
