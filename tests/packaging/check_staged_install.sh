#!/usr/bin/env bash
# check_staged_install.sh SOURCE_DIR INTERPRETER: the build a Debian package
# makes for its python3 (INTERPRETER, whose prefix is /usr): configured as
# debhelper does (CMAKE_INSTALL_PREFIX=/usr, build type None, dpkg-buildflags'
# flags with CPPFLAGS in CXXFLAGS), with _FORTIFY_SOURCE at level 3, as newer
# Debian builds ask, which the module must not redefine under
# SETTINGS_WERROR, and SOURCE_DATE_EPOCH; settings-report linked against the
# system's libraries, as a distribution links (SETTINGS_REPORT_STATIC=OFF);
# staged with DESTDIR. The module
# lies in dist-packages with its stub package and .dist-info, and the
# interpreter imports it from there and shows every built-in; settings-report
# lies in usr/bin and its schema in usr/share, and the staged report, run on
# a deployment with PYTHONPATH naming the staged dist-packages, inspects the
# staged module in that interpreter; nothing lies outside usr.
set -euo pipefail
source=$1
python=$2
. "$(dirname "$0")/scratch.sh"

export SOURCE_DATE_EPOCH=1700000000
flags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
flags="$(sed 's/-D_FORTIFY_SOURCE=[0-9]*//g' <<<"$flags") -D_FORTIFY_SOURCE=3"
build=$work/build
CXXFLAGS=$flags LDFLAGS=$(dpkg-buildflags --get LDFLAGS) quietly cmake -S "$source" -B "$build" \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None -DSETTINGS_PYTHON_INTERPRETERS="$python" \
  -DSETTINGS_TESTS=OFF -DSETTINGS_WERROR=ON -DSETTINGS_REPORT_STATIC=OFF
quietly cmake --build "$build"
stage=$work/stage
DESTDIR=$stage quietly cmake --install "$build"

[ "$(ls "$stage")" = usr ] || fail "installed outside usr: $(ls "$stage" | tr '\n' ' ')"
site=$stage/usr/lib/python3/dist-packages
ls "$site"/settings.cpython-*.so "$site/settings-stubs/__init__.pyi" "$site"/*.dist-info/RECORD >/dev/null ||
  fail "no module, stub package or .dist-info in $site: $(find "$stage" -type f | tr '\n' ' ')"
[ -x "$stage/usr/bin/settings-report" ] || fail "no settings-report in usr/bin"
readelf -l "$stage/usr/bin/settings-report" | grep -q 'program interpreter' ||
  fail "settings-report in usr/bin is linked statically"
[ -f "$stage/usr/share/settings-report/report_document.schema.json" ] || fail "no schema in usr/share/settings-report"

cd "$work"
PYTHONPATH=$site:$build/python "$python" -s -B -c 'import sys
import settings, settings_catalogue
if not settings.__file__.startswith(sys.argv[1]):
    sys.exit("imported %s, not the staged module" % settings.__file__)
for entry in settings_catalogue.CATALOGUE:
    value = getattr(settings, entry.name)
    shown = value.__name__ if entry.kind == "record type" else value
    if shown != entry.builtin:
        sys.exit("%s is %r, not its built-in %r" % (entry.name, value, entry.builtin))' "$site/"

# The report beside no interpreter (staged), so the one it was built for, by PATH.
mkdir "$work/deployment"
echo 'SERVER_URL = "https://staged.example"' >"$work/deployment/local_settings.py"
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
PYTHONPATH=$site PYENV_ROOT=$work/no-pyenv PATH=$(dirname "$(realpath "$python")"):/usr/bin:/bin \
  "$stage/usr/bin/settings-report" --json "$work/deployment" >"$work/report.json" ||
  fail "the staged settings-report failed: $(cat "$work/report.json")"
"$python" - "$work/report.json" "$site" "$python" <<'CHECK' || fail "the staged settings-report: $(cat "$work/report.json")"
import json, os, sys
report, site, python = sys.argv[1:]
document = json.load(open(report))
assert os.path.dirname(document['module']) == site, document['module']
assert os.path.realpath(document['python']['interpreter']) == os.path.realpath(python), document['python']
assert dict((s['name'], s['value']) for s in document['settings'])['SERVER_URL'] == 'https://staged.example'
CHECK
echo "staged in $stage/usr: the module in dist-packages, imported with its built-ins; settings-report, which inspects it; its schema"
