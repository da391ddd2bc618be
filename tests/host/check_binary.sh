#!/usr/bin/env bash
# check_binary.sh MODULE ENTRY: the shipped module exports its one entry and
# nothing else, needs no libstdc++ of the host process, and is linked with
# full RELRO and a non-executable stack.
set -euo pipefail
module=$1
entry=$2
fail() { echo "$module: $*" >&2; exit 1; }

exports=$(nm -D --defined-only "$module" | awk '{print $3}')
[ "$exports" = "$entry" ] || fail "exports [$(echo $exports)], not $entry alone"
if nm -D "$module" | grep -q 'libstdc\|GLIBCXX\|CXXABI'; then fail "depends on libstdc++ symbols"; fi
readelf -d "$module" | grep -q 'NEEDED.*libstdc++' && fail "needs libstdc++.so"
readelf -d "$module" | grep -q 'BIND_NOW' || fail "lacks BIND_NOW (full RELRO)"
readelf -lW "$module" | grep -q 'GNU_RELRO' || fail "lacks a RELRO segment"
readelf -lW "$module" | grep 'GNU_STACK' | grep -q 'RW ' || fail "has an executable stack"
echo "$module: exports $entry alone; hardened"
