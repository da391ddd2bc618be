#!/usr/bin/env bash
# check_install.sh BUILD_DIR INTERPRETER...: installing into a tool's folder
# puts every module there, and each interpreter imports its own from there
# with the deployment's local_settings beside it, while a Python 3 that the
# folder has no module for finds none (not the 2.7 one); a staged
# site-packages install puts each module into its interpreter's
# site-packages, with the stub package beside the Python 3 ones, and an
# install prefix given then puts them under it instead; an install whose
# prefix is an interpreter's own puts its module into a folder that that
# interpreter imports packages from, nothing straight into the prefix. With
# --strip every module is stripped; without it, each keeps its symbols (for
# a distribution's debug package).
set -euo pipefail
build=$1
shift
tool=$(mktemp -d)
stage=$(mktemp -d)
prefix=$(mktemp -d)
unstripped=$(mktemp -d)
own=$(mktemp -d)
trap 'rm -rf "$tool" "$stage" "$prefix" "$unstripped" "$own"' EXIT
fail() { echo "$*" >&2; exit 1; }
# Whether a module keeps its symbol table. readelf's listing is read whole
# (piped into grep -q, readelf could be ended by SIGPIPE once grep had found
# its line, a failure pipefail would report as a missing table).
symbols() {
  local sections
  sections=$(readelf -SW "$1") || fail "readelf cannot list the sections of $1"
  [[ $sections == *" .symtab "* ]]
}

cmake --install "$build" --prefix "$tool" --strip >/dev/null
DESTDIR=$stage cmake --install "$build" --component site-packages --strip >/dev/null
cmake --install "$build" --component site-packages --prefix "$prefix" --strip >/dev/null
cmake --install "$build" --prefix "$unstripped" >/dev/null
DESTDIR=$unstripped cmake --install "$build" --component site-packages >/dev/null
echo 'SERVER_URL = "https://installed.example"' >"$tool/local_settings.py"
python3_seen=""
for interpreter in "$@"; do
  url=$(cd "$tool" && "$interpreter" -S -B -c 'import settings; print(settings.SERVER_URL)')
  [ "$url" = "https://installed.example" ] || fail "$interpreter: read $url from the tool's folder"
  read -r major site relative < <("$interpreter" -s -E -c 'import os, sys, sysconfig
print("%d %s %s" % (sys.version_info[0], sysconfig.get_paths()["platlib"],
                   os.path.normpath(sysconfig.get_path("platlib", vars={"base": ".", "platbase": "."}))))')
  ls "$stage$site"/settings*.so >/dev/null || fail "$interpreter: nothing installed into $site"
  read -r python_prefix module sites < <("$interpreter" -s -E -c 'import site, sys, sysconfig
v = sysconfig.get_config_var
name = "settingsmodule.so" if sys.version_info[0] == 2 else "settings" + (v("EXT_SUFFIX") or v("SO"))
print("%s %s %s" % (sys.prefix, name, ":".join(site.getsitepackages())))')
  rm -rf "${own:?}"/*
  DESTDIR=$own cmake --install "$build" --prefix "$python_prefix" >/dev/null
  installed=$(find "$own$python_prefix" -name "$module" -printf '%h')
  case :$sites: in
    *:"${installed#"$own"}":*) ;;
    *) fail "$interpreter: an install into its prefix put $module into '$installed', none of $sites" ;;
  esac
  if ls "$own$python_prefix"/settings* >/dev/null 2>&1; then fail "$python_prefix: modules in the prefix"; fi
  ls "$prefix/$relative"/settings*.so >/dev/null || fail "$interpreter: nothing installed under the prefix"
  if [ "$major" = 3 ]; then
    [ -f "$stage$site/settings-stubs/__init__.pyi" ] || fail "$interpreter: no settings-stubs in $site"
    python3_seen=$interpreter
  fi
done
while read -r module; do
  if symbols "$module"; then fail "$module: installed unstripped"; fi
done < <(find "$tool" "$stage" "$prefix" -name 'settings*.so')
while read -r module; do
  symbols "$module" || fail "$module: stripped, though --strip was not given"
done < <(find "$unstripped" -name 'settings*.so')
if [ -n "$python3_seen" ]; then
  [ -f "$tool/settings.pyi" ] || fail "no settings.pyi in the tool's folder"
  # As a newer Python 3 than any built for would find the folder.
  rm "$tool"/settings.cpython-"$("$python3_seen" -c 'import sys; print("%d%d" % sys.version_info[:2])')"*
  error=$(cd "$tool" && "$python3_seen" -S -B -c 'import settings' 2>&1 | tail -n 1 || true)
  # The class and the name; newer Pythons add a hint after them.
  case $error in
    "ModuleNotFoundError: No module named 'settings'"*) ;;
    *) fail "$python3_seen without a module in the tool's folder: $error" ;;
  esac
fi
echo "installed for $# interpreters"
