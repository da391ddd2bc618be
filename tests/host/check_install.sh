#!/usr/bin/env bash
# check_install.sh BUILD_DIR INTERPRETER...: installing into a tool's folder
# puts every module there, stripped, and each interpreter imports its own
# from there with the deployment's local_settings beside it; a staged
# site-packages install puts each module into its interpreter's
# site-packages, stripped too.
set -euo pipefail
build=$1
shift
tool=$(mktemp -d)
stage=$(mktemp -d)
trap 'rm -rf "$tool" "$stage"' EXIT

cmake --install "$build" --prefix "$tool" >/dev/null
DESTDIR=$stage cmake --install "$build" --component site-packages >/dev/null
echo 'SERVER_URL = "https://installed.example"' >"$tool/local_settings.py"
for interpreter in "$@"; do
  url=$(cd "$tool" && "$interpreter" -S -B -c 'import settings; print(settings.SERVER_URL)')
  [ "$url" = "https://installed.example" ] || { echo "$interpreter: read $url from the tool's folder" >&2; exit 1; }
  site=$("$interpreter" -S -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
  ls "$stage$site"/settings*.so >/dev/null || { echo "$interpreter: nothing installed into $site" >&2; exit 1; }
done
while read -r module; do
  if readelf -S "$module" | grep -q '\.symtab'; then echo "$module: installed unstripped" >&2; exit 1; fi
done < <(find "$tool" "$stage" -name 'settings*.so')
[ "$#" -le 1 ] || [ -f "$tool/settings.pyi" ] || { echo "no settings.pyi in the tool's folder" >&2; exit 1; }
echo "installed for $# interpreters"
