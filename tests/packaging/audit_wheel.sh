#!/usr/bin/env bash
# audit_wheel.sh WHEEL AUDITWHEEL...: the platform tag that `AUDITWHEEL... show
# WHEEL` measures is the first of those WHEEL's name carries (the manylinux_X_Y
# of a compressed set, or linux_ARCH); else it says both and fails.
set -euo pipefail
wheel=$1
shift
platform=$(basename "$wheel" .whl)
platform=${platform##*-}
shown=$("$@" show "$wheel" 2>&1) || { echo "auditwheel show failed: $shown" >&2; exit 1; }
judged=$(echo "$shown" | tr '\n' ' ' | sed -n 's/.*following platform tag: *"\([^"]*\)".*/\1/p')
if [ "$judged" != "${platform%%.*}" ]; then
  echo "$(basename "$wheel") is tagged $platform, auditwheel says ${judged:-nothing}: $shown" >&2
  exit 1
fi
echo "$(basename "$wheel"): auditwheel agrees ($judged)"
