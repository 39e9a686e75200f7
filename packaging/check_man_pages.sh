#!/usr/bin/env bash
# Renders each manual page as man does and fails on any warning from the formatter.
# Usage: check_man_pages.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [[ -n "$warnings" ]]; then
    echo "FAIL: $page: $warnings" >&2
    status=1
  fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' 'STANDARD ERROR'; do
    grep -q "^$section\$" <<<"$text" || { echo "FAIL: $page lacks $section" >&2; status=1; }
  done
done
[[ $status -eq 0 ]] && echo "manual pages: $# rendered without warnings"
exit $status
