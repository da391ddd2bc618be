#!/usr/bin/env bash
# audit_wheel.sh WHEEL AUDITWHEEL...: the platform tag that `AUDITWHEEL... show
# WHEEL` measures is the first of those WHEEL's name carries (the manylinux_X_Y
# of a compressed set, or linux_ARCH), or an older one for a reason the
# backend gives: auditwheel reads no kernel that a static program's note
# names, so its tag must then be the one the backend (settings_manylinux.py,
# run by python3) measures by the binaries' symbols alone, and the wheel's the
# one it measures with the kernel. Else it says all three and fails.
set -euo pipefail
wheel=$1
shift
name=$(basename "$wheel")
platform=${name%.whl}
platform=${platform##*-}
shown=$("$@" show "$wheel" 2>&1) || { echo "auditwheel show failed: $shown" >&2; exit 1; }
judged=$(echo "$shown" | tr '\n' ' ' | sed -n 's/.*following platform tag: *"\([^"]*\)".*/\1/p')
if [ "$judged" = "${platform%%.*}" ]; then
  echo "$name: auditwheel agrees ($judged)"
  exit 0
fi
backend=$(dirname "$0")/../../build_backend/settings_manylinux.py
measured=$(python3 "$backend" "$wheel") || { echo "$backend could not measure $name" >&2; exit 1; }
tag=$(sed -n 's/^tag //p' <<<"$measured")
symbols=$(sed -n 's/^symbols //p' <<<"$measured")
kernels=$(sed -n 's/^kernel //p' <<<"$measured" | paste -sd, -)
if [ "$tag" = "$platform" ] && [ "${symbols%%.*}" = "$judged" ] && [ -n "$kernels" ]; then
  echo "$name: auditwheel says $judged, as the backend does by symbols alone; tagged $platform for the kernel" \
    "that its static programs ask for ($kernels)"
  exit 0
fi
echo "$name is tagged $platform, auditwheel says ${judged:-nothing}, the backend ${tag:-nothing}" \
  "(${symbols:-nothing} by symbols alone, kernels asked for: ${kernels:-none}): $shown" >&2
exit 1
