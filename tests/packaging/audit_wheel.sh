#!/usr/bin/env bash
# audit_wheel.sh WHEEL AUDITWHEEL...: the platform tag that WHEEL's name carries
# is the one the backend (settings_manylinux.py, run by python3) measures of
# its binaries, and the tag that `AUDITWHEEL... show WHEEL` measures is the
# first of the set (the manylinux_X_Y, or linux_ARCH) that the backend
# measures by their symbols alone. The two differ only by the kernel that a
# static program's note names, which auditwheel does not read: then it says
# which program asks for which kernel. Else it says what each measures and fails.
set -euo pipefail
wheel=$1
shift
name=$(basename "$wheel")
platform=${name%.whl}
platform=${platform##*-}
shown=$("$@" show "$wheel" 2>&1) || { echo "auditwheel show failed: $shown" >&2; exit 1; }
judged=$(echo "$shown" | tr '\n' ' ' | sed -n 's/.*following platform tag: *"\([^"]*\)".*/\1/p')
backend=$(dirname "$0")/../../build_backend/settings_manylinux.py
measured=$(python3 "$backend" "$wheel") || { echo "$backend could not measure $name" >&2; exit 1; }
tag=$(sed -n 's/^tag //p' <<<"$measured")
symbols=$(sed -n 's/^symbols //p' <<<"$measured")
kernels=$(sed -n 's/^kernel //p' <<<"$measured" | paste -sd, -)
if [ "$tag" != "$platform" ] || [ "$judged" != "${symbols%%.*}" ]; then
  echo "$name is tagged $platform; the backend measures ${tag:-nothing} (${symbols:-nothing} by symbols alone," \
    "kernels asked for: ${kernels:-none}), auditwheel ${judged:-nothing}: $shown" >&2
  exit 1
fi
if [ "$tag" = "$symbols" ]; then
  echo "$name: auditwheel agrees ($judged)"
else
  echo "$name: auditwheel says $judged, as the backend does by symbols alone; tagged $platform for the kernel" \
    "that its static programs ask for ($kernels)"
fi
