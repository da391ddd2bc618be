#!/usr/bin/env bash
# manylinux_wheels.sh OUT: run in a manylinux container (quay.io/pypa's), a
# wheel of this source tree for each CPython 3.9+ the container has, into
# OUT; each wheel's tag is the one auditwheel measures, and each installs
# into a fresh venv, imports, and runs its settings-report.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
out=$1
pythons=(/opt/python/cp3{9,10,11,12,13,14}-cp3*/bin/python)
# settings-report needs nlohmann_json (EPEL's json-devel).
dnf install -y -q epel-release && dnf install -y -q json-devel
for python in "${pythons[@]}"; do
  "$python" -m pip wheel --no-index -w "$out" "$source"
done
for wheel in "$out"/*.whl; do
  "$here/audit_wheel.sh" "$wheel" auditwheel
done
venvs=$(mktemp -d)
for python in "${pythons[@]}"; do
  venv=$venvs/$(basename "$(dirname "$(dirname "$python")")")
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --no-index --find-links "$out" fwupdate-settings
  (cd "$venvs" && "$venv/bin/python" -c 'import settings; print(settings.__file__)')
  "$venv/bin/settings-report" --all >/dev/null
done
echo "$(uname -m): $(ls "$out" | wc -l) wheels built, each tagged as auditwheel measures it, installed and run"
