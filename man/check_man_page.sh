#!/bin/sh
# Formats each man page given with groff's man macros and every warning on;
# fails when groff says anything at all or ends with an error.
#   check_man_page.sh page.1 ...
status=0
for page in "$@"; do
  if [ ! -r "$page" ]; then
    echo "$page: cannot be read" >&2
    status=1
    continue
  fi
  out=$(groff -man -ww -z "$page" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "$page: groff -man -ww -z (exit $rc):" >&2
    printf '%s\n' "$out" >&2
    status=1
  fi
done
exit $status
