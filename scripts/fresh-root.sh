#!/usr/bin/env bash
# Fresh Debian machines for trying the project as a new user would: a
# minbase root made with debootstrap, with only git and make added, the
# project cloned into it, and commands run there as root.
#
#   scripts/fresh-root.sh create ROOT [SUITE [PACKAGE...]]
#       Makes ROOT (which must not exist yet) a fresh SUITE (default trixie)
#       minbase root, installs the PACKAGEs given (for trying a variant, such
#       as libsdl1.2-compat-dev on bookworm), and clones the project's
#       committed HEAD into /root/glowmoth inside it.
#   scripts/fresh-root.sh run ROOT COMMAND [ARG...]
#       Runs COMMAND inside ROOT, in /root/glowmoth, with a clean environment
#       (HOME, PATH, TERM, CI). Exits with COMMAND's status.
#   scripts/fresh-root.sh shell ROOT
#       An interactive shell there, for looking around.
#   scripts/fresh-root.sh remove ROOT
#       Deletes ROOT (refused while anything is still mounted inside it).
#
# Each run mounts /proc, /sys, /dev, /dev/pts and a private /dev/shm inside
# the root, and on the way out, however COMMAND ended, ends every process
# still running inside the root (a server a test started and lost, say) and
# unmounts them again. Runs are independent, so checks go one after another
# in the same root:
#
#   scripts/fresh-root.sh create build/roots/trixie
#   scripts/fresh-root.sh run build/roots/trixie make test
#   scripts/fresh-root.sh run build/roots/trixie sh -c 'make build && xvfb-run -a ...'
#   scripts/fresh-root.sh remove build/roots/trixie
#
# The root is made from the Debian archive this machine's apt already uses
# (read from /etc/apt/sources.list.d/*.sources or sources.list, the entry
# serving this machine's own release); GLOWMOTH_MIRROR=URL chooses another.
# Services are kept from starting inside the root (policy-rc.d), as in any
# build chroot. Needs root, debootstrap and git on this machine.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
project=/root/glowmoth

die() {
  echo "fresh-root: $*" >&2
  exit 1
}

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
  exit 2
}

# The archive URI that apt uses for this machine's own release.
archive_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  local sources=()
  shopt -s nullglob
  sources=(/etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  if [ ${#sources[@]} -gt 0 ]; then
    # deb822 stanzas: fields Types, URIs, Suites (continuation lines start
    # with a blank), stanzas separated by blank lines.
    for f in "${sources[@]}"; do cat "$f"; echo; done | awk -v want="$codename" '
      function flush(   n, i, s, u) {
        if (!found && types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") {
          n = split(suites, s, /[ \t]+/)
          for (i = 1; i <= n; i++)
            if (s[i] == want) { split(uris, u, /[ \t]+/); print u[1]; found = 1 }
        }
        types = uris = suites = enabled = field = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (field == "uris") uris = uris " " $0; else if (field == "suites") suites = suites " " $0; next }
      {
        field = tolower(substr($0, 1, index($0, ":") - 1))
        value = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "enabled") enabled = value
      }
      END { flush() }' | head -n 1 | grep . && return 0
  fi
  # One-line format: deb [options] URI SUITE COMPONENT...
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v want="$codename" '
    $1 == "deb" {
      sub(/^[ \t]*deb[ \t]+/, "")
      if ($0 ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "")
      if ($2 == want) { print $1; exit }
    }' | head -n 1
}

# Mount points of a run, innermost last.
mounts_of() {
  local root=$1
  echo "$root/proc $root/sys $root/dev $root/dev/pts $root/dev/shm"
}

# Everything mounted at or below ROOT, as the kernel lists it.
mounted_below() {
  local root=$1
  awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo
}

# Ends every process whose root directory is ROOT: politely, then for good.
end_processes() {
  local root=$1 pid link pids round
  for round in 1 2 3 4 5 6 7 8 9 10 11; do
    pids=()
    for link in /proc/[0-9]*/root; do
      pid=${link#/proc/}
      pid=${pid%/root}
      if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then
        pids+=("$pid")
      fi
    done
    [ ${#pids[@]} -gt 0 ] || return 0
    if [ "$round" = 1 ]; then
      local names=""
      for pid in "${pids[@]}"; do names+=" $(cat "/proc/$pid/comm" 2>/dev/null || true)[$pid]"; done
      echo "fresh-root: ending ${#pids[@]} process(es) left running inside $root:$names" >&2
      kill -TERM "${pids[@]}" 2>/dev/null || true
    elif [ "$round" -ge 6 ]; then
      kill -KILL "${pids[@]}" 2>/dev/null || true
    fi
    sleep 1
  done
  echo "fresh-root: processes still running inside $root" >&2
}

release() {
  local root=$1 m
  case $root in /?*) ;; *) die "release: '$root' is not a root" ;; esac
  end_processes "$root"
  for m in $(mounts_of "$root" | tr ' ' '\n' | tac); do
    if mountpoint -q "$m"; then
      umount "$m" 2>/dev/null || {
        echo "fresh-root: $m is busy, detaching it" >&2
        umount -l "$m"
      }
    fi
  done
}

attach() {
  local root=$1
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  # /dev is the machine's (devices, /dev/null, ptmx), but what is mounted
  # below it inside the root must not show through to the machine's.
  mount --bind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  # The machine's name servers; replaced, never written through a link,
  # which would point into the machine's own /etc or /run.
  rm -f "$root/etc/resolv.conf"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

run_inside() {
  local root=$1
  shift
  [ -x "$root/bin/sh" ] || die "$root is not a root made by this script"
  [ -z "$(mounted_below "$root")" ] || die "$root is in use (something is mounted inside it)"
  # Expanded now: when the trap runs, this function's variables are gone.
  trap "release $(printf %q "$root")" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  attach "$root"
  local env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  [ -z "${TERM:-}" ] || env+=("TERM=$TERM")
  [ -z "${CI:-}" ] || env+=("CI=$CI")
  local status=0
  chroot "$root" /usr/bin/env -i "${env[@]}" /bin/sh -c \
    'if [ -d "$0" ]; then cd "$0"; fi; exec "$@"' "$project" "$@" || status=$?
  return $status
}

create() {
  local root=$1 suite=${2:-trixie}
  shift $(($# < 2 ? $# : 2))
  [ ! -e "$root" ] || die "$root exists already; remove it first"
  command -v debootstrap >/dev/null || die "debootstrap is not installed (apt-get install debootstrap)"
  local mirror=${GLOWMOTH_MIRROR:-$(archive_mirror)}
  [ -n "$mirror" ] || die "no Debian archive found in this machine's apt sources; set GLOWMOTH_MIRROR"
  echo "fresh-root: making a $suite minbase root in $root from $mirror"
  mkdir -p "$root"
  debootstrap --variant=minbase --include=git,make "$suite" "$root" "$mirror" > "$root.debootstrap.log" 2>&1 || {
    tail -n 30 "$root.debootstrap.log" >&2
    die "debootstrap failed (whole log: $root.debootstrap.log)"
  }
  rm -f "$root.debootstrap.log"
  printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  if [ $# -gt 0 ]; then
    echo "fresh-root: installing $*"
    (run_inside "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"' sh "$@")
  fi
  git clone --quiet "$here" "$root$project"
  echo "fresh-root: $root holds $(git -C "$root$project" log -1 --format='%h %s')"
}

remove() {
  local root=$1
  [ -e "$root" ] || return 0
  [ -z "$(mounted_below "$root")" ] || die "$root still has mounts inside; not removing it"
  rm -rf --one-file-system "$root"
}

main() {
  [ $# -ge 2 ] || usage
  [ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mount)"
  local command=$1 root
  root=$(realpath -m "$2")
  shift 2
  case $command in
    create) create "$root" "$@" ;;
    run) [ $# -gt 0 ] || usage; run_inside "$root" "$@" ;;
    shell) run_inside "$root" bash -i ;;
    remove) remove "$root" ;;
    *) usage ;;
  esac
}

# Read whole before anything runs: a run takes long, and the file may change
# under it (a pull, an edit).
main "$@"; exit
