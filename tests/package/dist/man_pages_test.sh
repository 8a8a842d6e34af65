#!/usr/bin/env bash
# man prints groff's warnings on standard error; a page passes when there are none.
# Usage: man_pages_test.sh PAGE...
set -u
failed=0
for page in "$@"; do
  if [ ! -s "$page" ]; then
    echo "$page: missing"; failed=1; continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; failed=1
  else
    echo "$page: no warnings"
  fi
done
exit $failed
