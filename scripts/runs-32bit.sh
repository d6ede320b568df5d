#!/usr/bin/env bash
# Exits 0 when this machine can execute 32-bit x86 programs, which Wine needs
# for the 32-bit DLL and its host; some kernels and sandboxes cannot
# ("Exec format error"). Without Wine installed it answers yes, and the
# callers' own runs then say what is missing.
probe=/usr/lib/wine/wineserver32
[ -x "$probe" ] || exit 0
rc=0
"$probe" --version >/dev/null 2>&1 || rc=$?
[ "$rc" -ne 126 ]
