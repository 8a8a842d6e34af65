#!/usr/bin/env bash
# scripts/simenv, as the demo and the benchmarks use it: two tokens start with their cards in the
# readers whatever the locale, the PINs' variables come out, and stop leaves nothing running.
#   simenv_test.sh ROOT BUILD
set -euo pipefail
root="$1"
export VIVEV_BUILD="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/vivev-simenv-test.XXXXXX")"
export VIVEV_SIMENV_DIR="$work/env"
trap '"$root/scripts/simenv" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

for locale in C en_US.UTF-8; do
  vars="$(LANG="$locale" LC_ALL="$locale" "$root/scripts/simenv" start --tokens 2 --state "$work/state-$locale")"
  eval "$vars"
  if [ -z "${VIVEV_ADMIN_PIN:-}" ]; then
    echo "simenv under $locale gave no administrator PIN" >&2
    exit 1
  fi
  pid="$(cat "$VIVEV_SIMENV_DIR/sim.pid")"
  "$root/scripts/simenv" stop
  if kill -0 "$pid" 2>/dev/null; then
    echo "simenv stop under $locale left vivev-sim running" >&2
    exit 1
  fi
  unset VIVEV_ADMIN_PIN
done
echo "simenv: started and stopped under C and en_US.UTF-8"
