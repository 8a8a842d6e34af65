#!/usr/bin/env bash
# Runs a validator that reports warnings with a zero exit status, and fails on any warning or error
# it prints (hints pass). Usage: no_warnings.sh COMMAND [ARG...]
set -u
out=$("$@" 2>&1)
rc=$?
[ -n "$out" ] && echo "$out"
[ $rc -eq 0 ] || exit $rc
! grep -qiE '(^|: )(warning|error):' <<<"$out"
