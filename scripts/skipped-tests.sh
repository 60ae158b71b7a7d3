#!/usr/bin/env bash
# Prints why each test of the last CTest run was skipped: CTest lists the
# skipped tests, but their reasons stay in its log.
#
#   scripts/skipped-tests.sh BUILD_DIR
set -euo pipefail
log=${1:?build folder}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; next }
  /: Skipped$/ { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \]/ { printf "skipped %s: %s\n", name, reason; reading = 0; next }
  reading && NF { reason = reason (reason == "" ? "" : " ") $0 }
' "$log"
