#!/usr/bin/env bash
# check_wheel.sh SDIST_DIR INTERPRETER MYPY: the source tree as a clean
# checkout has it (the one sdist in SDIST_DIR, unpacked), built and installed
# with no package index.
# `pip wheel` builds one wheel, tagged for INTERPRETER and with the platform
# tag auditwheel gives it (where auditwheel is here), whose binaries name no
# path of the build, and whose metadata twine passes (the sdist's too);
# installed, the wheel puts the module into a fresh venv, whose Python imports it
# from outside the source tree and whose stub mypy finds from the venv alone,
# and settings-report on the venv's PATH, the program itself with its probe
# in the venv's share/, which inspects a deployment's folder with the venv's
# module in the venv's Python; `pip uninstall` leaves the venv as it was (but
# for the empty share/ that pip made and leaves), and mypy then finds no
# stub. Installed with --target T, the report says that PYTHONPATH lacks T.
# With SETTINGS_CROSS_ROOT naming a root of tools/root (arm64), INTERPRETER
# is that root's: the wheel is cross-built here for it (the backend run by
# this machine's Python of the same version, told the root's platform), and
# everything the wheel does runs in the root. mypy is left out there: it asks
# the venv's Python for its paths with a script the root lacks, and the stub
# is the same on every machine.
set -euo pipefail
sdists=("$1"/*.tar.gz)
python=$2
mypy=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$python: $*" >&2; exit 1; }
quietly() {  # the command's output only if it fails
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }
}

[ "${#sdists[@]}" -eq 1 ] || fail "$1 holds ${#sdists[@]} sdists"
mkdir "$work/src"
tar -xzf "${sdists[0]}" -C "$work/src" --strip-components=1
# Build isolation stays on: the backend needs nothing installed.
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1
unset PIP_NO_BUILD_ISOLATION PYTHONPATH
within=()
builder=$python
if [ -n "${SETTINGS_CROSS_ROOT:-}" ]; then
  root_tool=$(dirname "$0")/../../tools/root
  within=("$root_tool" "$SETTINGS_CROSS_ROOT" run --bind "$work")
  export CMAKE_ARGS="$("$root_tool" "$SETTINGS_CROSS_ROOT" cmake-options) -DSETTINGS_PYTHON_INTERPRETERS=$python"
  _PYTHON_HOST_PLATFORM=$("${within[@]}" "$python" -c 'import sysconfig; print(sysconfig.get_platform())')
  export _PYTHON_HOST_PLATFORM
  builder=/usr/bin/python3
fi

# A DESTDIR in the environment, as a distribution's packaging may leave it,
# is not where the backend stages the wheel.
DESTDIR=$work/destdir quietly "$builder" -m pip wheel -w "$work/wheels" "$work/src"
[ ! -e "$work/destdir" ] || fail "pip wheel installed into DESTDIR: $(find "$work/destdir" -type f | tr '\n' ' ')"
wheels=("$work"/wheels/*.whl)
[ "${#wheels[@]}" -eq 1 ] || fail "pip wheel made ${#wheels[@]} wheels"
wheel=$(basename "${wheels[0]}")
tags=$("${within[@]}" "$python" -c 'import sys; v = "%d%d" % sys.version_info[:2]; print("cp%s-cp%s%s" % (v, v, getattr(sys, "abiflags", "")))')
arch=$("${within[@]}" uname -m)
case $wheel in
  *-"$tags"-manylinux_[0-9]*_"$arch".whl | *-"$tags"-manylinux_[0-9]*_"$arch".manylinux*_"$arch".whl) ;;
  *-"$tags"-linux_"$arch".whl) ;;
  *) fail "$wheel is not tagged $tags for this platform" ;;
esac
# auditwheel measures the wheel as the backend did: its own here
# (SETTINGS_AUDITWHEEL), or the one in a Debian root (SETTINGS_AUDITWHEEL_ROOT).
if [ -n "${SETTINGS_AUDITWHEEL:-}" ]; then
  quietly "$(dirname "$0")/audit_wheel.sh" "${wheels[0]}" "$SETTINGS_AUDITWHEEL"
elif [ -n "${SETTINGS_AUDITWHEEL_ROOT:-}" ]; then
  quietly "$(dirname "$0")/audit_wheel.sh" "${wheels[0]}" \
    "$(dirname "$0")/../../tools/in-root" --bind "$work" "$SETTINGS_AUDITWHEEL_ROOT" "$work" auditwheel
else
  echo "$wheel: auditwheel is not here, so no second measure of its tag"
fi
name=$("$python" -c 'import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
metadata = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")][0]
print([l[6:] for l in archive.read(metadata).decode().splitlines() if l.startswith("Name: ")][0])
archive.extractall(sys.argv[2])' "${wheels[0]}" "$work/unpacked")
twine=$(command -v twine) || fail "no twine (tools/setup installs Debian's)"
quietly "$twine" check --strict "${wheels[0]}" "${sdists[0]}"
# The binaries as shipped find their libraries by no path of the build, and
# name none (the sources were in $work/src, the backend built in a
# settings-wheel- folder).
program=("$work"/unpacked/*.data/scripts/settings-report)
[ -f "${program[0]}" ] || fail "the wheel's script is no settings-report: $(ls "$work"/unpacked/*.data/scripts)"
[ "$(head -c 4 "${program[0]}")" = $'\x7fELF' ] || fail "the wheel's settings-report is not the program itself"
for module in "$work"/unpacked/settings.* "${program[0]}"; do
  if readelf -d "$module" | grep -Eq '\((RPATH|RUNPATH)\)'; then fail "$module has an RPATH"; fi
  if grep -aqE "$work|settings-wheel-" "$module"; then fail "$module names a path of the build"; fi
done

quietly "${within[@]}" "$python" -m venv "$work/venv"
venv=$work/venv/bin/python
site=$("${within[@]}" "$venv" -s -E -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
scripts=$work/venv/bin
before=$(cd "$work/venv" && find . | sort)
quietly "${within[@]}" "$venv" -m pip install "${wheels[0]}"
module=$("${within[@]}" env -C "$work" "$venv" -c 'import settings; print(settings.__file__)')
case $module in
  "$site"/settings.*) ;;
  *) fail "the venv imports $module, not its own" ;;
esac
echo 'import settings' >"$work/client.py"
# mypy asks the venv's Python for its search path by running a script of
# its own, whose folder (mypy's, with a types.py) must not come first on
# that path: Python 3.13's typing would import it. -I keeps it off.
printf '#!/bin/sh\nexec "%s" -I "$@"\n' "$venv" >"$work/venv-python"
chmod +x "$work/venv-python"
typecheck() {
  "$mypy" --python-executable "$work/venv-python" --cache-dir "$work/mypy-cache" --no-error-summary "$work/client.py"
}
if [ -z "${SETTINGS_CROSS_ROOT:-}" ]; then
  found=$(typecheck 2>&1) || fail "mypy finds no stub in the venv: $found"
fi

# The report, given the deployment's folder alone, from a folder that holds
# a local_settings of its own.
mkdir "$work/deployment" "$work/elsewhere"
echo 'SERVER_URL = "https://deployment.example"' >"$work/deployment/local_settings.py"
echo 'SERVER_URL = "https://elsewhere.example"' >"$work/elsewhere/local_settings.py"
reported() {  # the report's document shows the deployment, through the venv's module and Python
  "${within[@]}" "$venv" - "$work/report.json" "$site" "$venv" "$work/deployment" <<'CHECK'
import json, os, sys
report, site, venv, deployment = sys.argv[1:]
document = json.load(open(report))
values = dict((setting['name'], setting['value']) for setting in document['settings'])
assert os.path.dirname(document['module']) == site, document['module']
assert os.path.dirname(document['python']['interpreter']) == os.path.dirname(venv), document['python']
assert document['local_settings']['path'] == os.path.join(deployment, 'local_settings.py'), document['local_settings']
assert values['SERVER_URL'] == 'https://deployment.example', values['SERVER_URL']
CHECK
}
# Under qemu-user, which makes no subreaper, the report says so and goes on.
"${within[@]}" env -C "$work/elsewhere" "$scripts/settings-report" --json "$work/deployment" \
  >"$work/report.json" 2>"$work/report.err" || fail "settings-report failed: $(cat "$work/report.err" "$work/report.json")"
reported || fail "settings-report: $(cat "$work/report.json")"

[ -f "$work/venv/share/settings-report/settings-report-probe/main.py" ] || fail "no probe in the venv's share/"

quietly "${within[@]}" "$venv" -m pip uninstall -y "$name"
after=$(cd "$work/venv" && find . | grep -vx './share' | sort)
[ "$before" = "$after" ] || fail "pip uninstall left: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
if [ -z "${SETTINGS_CROSS_ROOT:-}" ] && typecheck >/dev/null 2>&1; then
  fail "mypy still finds a stub once the module is uninstalled"
fi

# Into a folder that is on no path: the report names it, in one line (under
# qemu-user, which makes no subreaper, after its warning).
quietly "${within[@]}" "$venv" -m pip install --target "$work/target" "${wheels[0]}"
status=0
"${within[@]}" env -C "$work/deployment" "$work/target/bin/settings-report" --timeout 20 2>"$work/target.err" ||
  status=$?
grep -v '^settings-report: warning: ' "$work/target.err" >"$work/target.line" || true
[ "$status" -eq 3 ] && [ "$(wc -l <"$work/target.line")" -eq 1 ] &&
  grep -qF "add $work/target to PYTHONPATH" "$work/target.line" ||
  fail "settings-report of pip install --target ended with $status: $(cat "$work/target.err")"
typed=" typed,"
[ -z "${SETTINGS_CROSS_ROOT:-}" ] || typed=""
echo "$wheel: built, its tag measured, installed into a venv, imported,$typed reported on and uninstalled"
