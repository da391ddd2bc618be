#!/usr/bin/env bash
# check_binary.sh MODULE ENTRY shipped|instrumented release|debug: the module
# exports its one entry and nothing else, is linked with full RELRO and a
# non-executable stack, and carries no C++ runtime. As it ships (not built
# with the sanitizers), it also needs nothing but the C library and the host,
# no glibc newer than GLIBC_FLOOR, and its loaded segments hold at most
# MOST_BYTES of the file stripped (what it holds less the padding that
# aligns them to the architecture's largest page: 64 KiB on aarch64). Built
# for a debug interpreter, it was compiled with that interpreter's headers:
# its reference counting calls the debug build's checks.
set -euo pipefail
module=$1
entry=$2
form=$3
build=$4
GLIBC_FLOOR=2.17
MOST_BYTES=40960
fail() { echo "$module: $*" >&2; exit 1; }

exports=$(nm -D --defined-only "$module" | awk '{print $3}')
[ "$exports" = "$entry" ] || fail "exports [$(echo $exports)], not $entry alone"
readelf -d "$module" | grep -q 'BIND_NOW' || fail "lacks BIND_NOW (full RELRO)"
readelf -lW "$module" | grep -q 'GNU_RELRO' || fail "lacks a RELRO segment"
readelf -lW "$module" | grep 'GNU_STACK' | grep -q 'RW ' || fail "has an executable stack"
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if echo "$needed" | grep -q 'libstdc++\|libc++\|libgcc_s'; then fail "needs a C++ runtime: $(echo $needed)"; fi
# The C library's __cxa_atexit and __cxa_finalize aside, the C++ runtime's
# symbols are mangled or bear these prefixes.
runtime=$(nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//' |
  grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -vE '^__cxa_(atexit|finalize)$' || true)
[ -z "$runtime" ] || fail "uses the C++ runtime: $(echo $runtime)"
if [ "$build" = debug ] && ! nm -D --undefined-only "$module" | grep -qw _Py_NegativeRefcount; then
  fail "was built for a debug interpreter with release headers (no _Py_NegativeRefcount)"
fi
if [ "$form" = instrumented ]; then
  echo "$module: exports $entry alone; hardened; no C++ runtime"
  exit 0
fi

# The C library: libc.so.6, and its dynamic loader where that holds the
# stack protector's guard (__stack_chk_guard on aarch64 and armv7l).
beyond=$(echo "$needed" | grep -vxE 'libc\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9]+' || true)
[ -z "$beyond" ] && echo "$needed" | grep -qx libc.so.6 || fail "needs [$(echo $needed)], not the C library alone"
# Anything undefined is the C library's (versioned) or the host's.
foreign=$(nm -D --undefined-only "$module" | awk '$1 == "U" && $2 !~ /@GLIBC_/ && $2 !~ /^_?Py/ {print $2}')
[ -z "$foreign" ] || fail "needs symbols neither the C library nor the host has: $(echo $foreign)"
newest=$(readelf -V "$module" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
[ "$(printf '%s\n' "$newest" "$GLIBC_FLOOR" | sort -V | tail -n 1)" = "$GLIBC_FLOOR" ] ||
  fail "needs GLIBC_$newest, newer than GLIBC_$GLIBC_FLOOR"
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$module"
bytes=$(wc -c <"$stripped")
loaded=0
while read -r type _ _ _ size _; do
  [ "$type" != LOAD ] || loaded=$((loaded + size))
done < <(readelf -lW "$stripped")
[ "$loaded" -le "$MOST_BYTES" ] || fail "loads $loaded bytes stripped ($bytes in all), more than $MOST_BYTES"
relocations=$(readelf -rW "$stripped" | grep -c '^[0-9a-f]' || true)
echo "$module: exports $entry alone; hardened; needs libc alone, up to GLIBC_$newest;" \
  "$bytes bytes stripped, $loaded of them loaded, $relocations relocations"
