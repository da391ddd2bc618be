#!/usr/bin/env bash
# check_site_packages.sh SOURCE_DIR INTERPRETER: a build for a venv's Python
# (made from INTERPRETER) installs its site-packages component into that
# venv, not into the Python the venv was made from, with a .dist-info that
# the venv's pip lists and uninstalls, leaving site-packages as it was;
# SETTINGS_SITE_PACKAGES moves it, absolute or under the install prefix,
# with DESTDIR honoured.
set -euo pipefail
source=$1
base=$2
. "$(dirname "$0")/scratch.sh"
platlib() { "$1" -s -E -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])'; }

"$base" -m venv "$work/venv"
venv=$work/venv/bin/python
site=$(platlib "$venv")
base_site=$(platlib "$base")
[ "$site" != "$base_site" ] || fail "the venv's site-packages is its base's: $site"
label=py$("$venv" -c 'import sys; print("%d%d" % sys.version_info[:2])')
build=$work/build
configure() {
  quietly cmake -S "$source" -B "$build" -DSETTINGS_PYTHON_INTERPRETERS="$venv" -DSETTINGS_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON "$@"
}
configure
quietly cmake --build "$build" --target "settings_$label" catalogue_py

base_before=$(ls "$base_site")
before=$(cd "$site" && find . | sort)
quietly cmake --install "$build" --component site-packages
ls "$site"/settings.cpython-* "$site/settings-stubs/__init__.pyi" >/dev/null || fail "nothing installed into $site"
[ "$base_before" = "$(ls "$base_site")" ] || fail "installed into $base_site, the venv's base"
module=$(cd "$work" && "$venv" -c 'import settings; print(settings.__file__)')
case $module in "$site"/*) ;; *) fail "the venv imports $module" ;; esac
name=$(sed -n 's/^name = "\(.*\)"$/\1/p' "$source/pyproject.toml")
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
quietly "$venv" -m pip show "$name"
quietly "$venv" -m pip uninstall -y "$name"
after=$(cd "$site" && find . | sort)
[ "$before" = "$after" ] || fail "pip uninstall left: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"

# SETTINGS_SITE_PACKAGES, then where the install puts the module.
cases=("/usr/lib/python3/dist-packages||$work/stage/usr/lib/python3/dist-packages"
       "lib/python3/dist-packages|$work/prefix|$work/prefix/lib/python3/dist-packages")
for case in "${cases[@]}"; do
  IFS='|' read -r setting prefix expected <<<"$case"
  configure -DSETTINGS_SITE_PACKAGES="$setting"
  if [ -n "$prefix" ]; then
    quietly cmake --install "$build" --component site-packages --prefix "$prefix"
  else
    DESTDIR=$work/stage quietly cmake --install "$build" --component site-packages
  fi
  ls "$expected"/settings.cpython-* "$expected/settings-stubs/__init__.pyi" >/dev/null ||
    fail "SETTINGS_SITE_PACKAGES=$setting: nothing in $expected"
done
echo "installed into the venv at $site and uninstalled by its pip, and where SETTINGS_SITE_PACKAGES says"
