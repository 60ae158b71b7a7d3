#!/usr/bin/env bash
# Runs every fuzzer the fuzz build produced for a bounded time, each over its
# seed corpus (fuzz/corpus/NAME) copied into a scratch folder, so that a run
# never changes the committed seeds, and with the libFuzzer flags of
# fuzz/NAME.options if there is one. Any crash, leak or UB report fails.
set -euo pipefail
dir=${1:?build folder}
seconds=${2:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob

# The [libfuzzer] section of fuzz/NAME.options ("key = value" per line, as
# OSS-Fuzz writes them) as flags; a dict is named relative to fuzz/.
target_flags() {
  local file=$root/fuzz/$1.options
  [ -f "$file" ] || return 0
  awk -v dir="$root/fuzz" '
    /^[ \t]*(#|$)/ { next }
    /^\[/ { section = $0; next }
    section == "[libfuzzer]" && /=/ {
      key = $0; sub(/[ \t]*=.*/, "", key); sub(/^[ \t]+/, "", key)
      value = $0; sub(/^[^=]*=[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
      if (key == "dict" && value !~ /^\//) value = dir "/" value
      print "-" key "=" value
    }' "$file"
}

found=0
for f in "$dir"/bin/fuzz_*; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  work=$(mktemp -d)
  if [ -d "$root/fuzz/corpus/$name" ]; then
    cp -r "$root/fuzz/corpus/$name/." "$work/"
  fi
  mapfile -t flags < <(target_flags "$name")
  echo "== $name for ${seconds}s ${flags[*]}"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$f" -max_total_time="$seconds" -print_final_stats=1 "${flags[@]}" "$work" \
      -artifact_prefix="$dir/$name-"
  rm -rf "$work"
done
[ "$found" = 1 ] || echo "no fuzzers built"
