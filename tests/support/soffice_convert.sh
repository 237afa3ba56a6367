#!/usr/bin/env bash
# Converts spreadsheet files with LibreOffice running headless, for tests that compare yolt with
# a real spreadsheet program. The program runs with a profile of its own in a temporary folder
# (never the user's), with no standard input, and is stopped after a generous timeout.
# Usage: soffice_convert.sh FORMAT OUTDIR INPUT... [-- EXTRA soffice ARGUMENTS]
#   FORMAT is a --convert-to target such as csv or xlsx; the results land in OUTDIR under the
#   inputs' names with the new extension.
# Exits 77 (a skip for ctest) when LibreOffice is not installed; scripts/setup installs it.
set -euo pipefail
soffice=$(command -v soffice || command -v libreoffice || true)
if [ -z "$soffice" ]; then
  echo "skipped: LibreOffice (soffice) is not installed; scripts/setup installs libreoffice-calc-nogui"
  exit 77
fi
if [ $# -lt 3 ]; then
  echo "usage: soffice_convert.sh FORMAT OUTDIR INPUT... [-- ARGS]" >&2
  exit 2
fi
format=$1
outdir=$2
shift 2
inputs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  inputs+=("$1")
  shift
done
[ $# -gt 0 ] && shift
profile=$(mktemp -d "${TMPDIR:-/tmp}/yolt_soffice.XXXXXX")
trap 'rm -rf "$profile"' EXIT
mkdir -p "$outdir" "$profile/home"
# A first start builds the profile, which takes a while on a slow machine: allow minutes.
if ! HOME="$profile/home" timeout --kill-after=30 "${YOLT_SOFFICE_TIMEOUT:-600}" \
       "$soffice" -env:UserInstallation="file://$profile/user" --headless --norestore --nologo \
       --nodefault --nolockcheck "$@" --convert-to "$format" --outdir "$outdir" "${inputs[@]}" \
       </dev/null >"$profile/log" 2>&1; then
  echo "soffice failed or timed out:" >&2
  cat "$profile/log" >&2
  exit 1
fi
for input in "${inputs[@]}"; do
  name=$(basename "$input")
  expected="$outdir/${name%.*}.${format%%:*}"
  if [ ! -s "$expected" ]; then
    echo "soffice wrote no $expected:" >&2
    cat "$profile/log" >&2
    exit 1
  fi
done
