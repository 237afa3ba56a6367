#!/usr/bin/env bash
# yolt's finance module against a real spreadsheet program: every case of
# spreadsheet_cases.txt becomes one yolt call and one spreadsheet formula with the spreadsheet's
# sign and timing conventions; LibreOffice computes the formulas headless (the sheet goes in
# and comes out as CSV), and each pair must agree.
#
# The spreadsheet shows 15 significant digits. Results that yolt computes in decimals must
# agree to 12 significant digits; results computed in binary64 and rounded to 13 places (the
# rate solvers, xnpv, mirr and nominal) within 1e-11 of 1 or of their size, whichever is
# larger, since the two programs' solvers stop at different points.
# Usage: spreadsheet_agreement.sh YOLT_BINARY
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
yolt=$1
cases="$here/spreadsheet_cases.txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/yolt_sheet.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The spreadsheet's serial day number of an ISO date (day 0 is 1899-12-30).
serial() { echo $(( $(date -u -d "$1" +%s) / 86400 + 25569 )); }

# One argument in yolt's form: a list becomes array(...).
yolt_arg() {
  case $1 in
    *,*) echo "array(${1//,/, })" ;;
    *) echo "$1" ;;
  esac
}

# One argument in the spreadsheet's form: a list becomes an inline array, dates serial numbers.
sheet_arg() {
  case $1 in
    [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*)
      local out="" day
      for day in ${1//,/ }; do out+="${out:+;}$(serial "$day")"; done
      echo "{$out}" ;;
    *,*) echo "{${1//,/;}}" ;;
    *) echo "$1" ;;
  esac
}

# The spreadsheet formula of a case. yolt's payments are positive amounts owed, its lump-sum fv
# and pv take no payment, and its npv does not discount the first flow.
sheet_formula() {
  local fn=$1
  shift
  local a=() arg
  for arg in "$@"; do a+=("$(sheet_arg "$arg")"); done
  case $fn in
    pmt) echo "=-PMT(${a[0]};${a[1]};${a[2]})" ;;
    fv) echo "=FV(${a[0]};${a[1]};0;-${a[2]})" ;;
    pv) echo "=PV(${a[0]};${a[1]};0;-${a[2]})" ;;
    ipmt) echo "=-IPMT(${a[0]};${a[1]};${a[2]};${a[3]})" ;;
    ppmt) echo "=-PPMT(${a[0]};${a[1]};${a[2]};${a[3]})" ;;
    cumipmt) echo "=-CUMIPMT(${a[0]};${a[1]};${a[2]};${a[3]};${a[4]};0)" ;;
    cumprinc) echo "=-CUMPRINC(${a[0]};${a[1]};${a[2]};${a[3]};${a[4]};0)" ;;
    nper) echo "=NPER(${a[0]};-${a[1]};${a[2]})" ;;
    rate) echo "=RATE(${a[0]};-${a[1]};${a[2]}${a[3]:+;0;0;${a[3]}})" ;;
    npv) echo "=NPV(${a[0]};${a[1]})*(1+${a[0]})" ;;
    xnpv) echo "=XNPV(${a[0]};${a[1]};${a[2]})" ;;
    irr) echo "=IRR(${a[0]}${a[1]:+;${a[1]}})" ;;
    xirr) echo "=XIRR(${a[0]};${a[1]}${a[2]:+;${a[2]}})" ;;
    mirr) echo "=MIRR(${a[0]};${a[1]};${a[2]})" ;;
    effect) echo "=EFFECT(${a[0]};${a[1]})" ;;
    nominal) echo "=NOMINAL(${a[0]};${a[1]})" ;;
    sln) echo "=SLN(${a[0]};${a[1]};${a[2]})" ;;
    syd) echo "=SYD(${a[0]};${a[1]};${a[2]};${a[3]})" ;;
    ddb) echo "=DDB(${a[0]};${a[1]};${a[2]};${a[3]};${a[4]:-2})" ;;
    db) echo "=DB(${a[0]};${a[1]};${a[2]};${a[3]};${a[4]:-12})" ;;
    *) echo "spreadsheet_cases.txt: no formula for $fn" >&2; return 1 ;;
  esac
}

# Functions whose results are binary64 rounded to 13 places.
is_float_function() {
  case $1 in rate | irr | xirr | xnpv | mirr | nominal) return 0 ;; *) return 1 ;; esac
}

labels=()
kinds=()
printf '"case","value"\n' >"$work/cases.csv"
: >"$work/yolt.txt"
while read -r fn args_line; do
  case $fn in '' | '#'*) continue ;; esac
  read -r -a args <<<"$args_line"
  yolt_args=()
  for arg in "${args[@]}"; do yolt_args+=("$(yolt_arg "$arg")"); done
  joined=$(printf '%s, ' "${yolt_args[@]}")
  call="finance::$fn(${joined%, })"
  formula=$(sheet_formula "$fn" "${args[@]}")
  labels+=("$call")
  if is_float_function "$fn"; then kinds+=(float); else kinds+=(decimal); fi
  printf '"%s","%s"\n' "$fn" "$formula" >>"$work/cases.csv"
  # --bare prints the value alone; digit grouping is taken out for the comparison.
  if ! value=$("$yolt" --bare --no-prelude "import \"finance\" as finance; $call" 2>&1); then
    echo "FAIL $call: yolt failed: $value"
    exit 1
  fi
  echo "${value//,/}" >>"$work/yolt.txt"
done <"$cases"

# Formulas in the CSV are read as formulas (English function names and separators) and the
# computed values written back as CSV.
status=0
bash "$here/../../support/soffice_convert.sh" csv "$work/out" "$work/cases.csv" -- \
  --infilter="CSV:44,34,76,1,,1033" || status=$?
[ "$status" -eq 0 ] || exit "$status"

tail -n +2 "$work/out/cases.csv" | cut -d, -f2- | tr -d '"\r' >"$work/sheet.txt"
if [ "$(wc -l <"$work/sheet.txt")" -ne "${#labels[@]}" ]; then
  echo "FAIL: the spreadsheet gave $(wc -l <"$work/sheet.txt") values for ${#labels[@]} cases"
  exit 1
fi
printf '%s\n' "${kinds[@]}" >"$work/kinds.txt"
printf '%s\n' "${labels[@]}" >"$work/labels.txt"

paste -d '\t' "$work/kinds.txt" "$work/yolt.txt" "$work/sheet.txt" "$work/labels.txt" | awk -F '\t' '
  function abs(x) { return x < 0 ? -x : x }
  {
    kind = $1; mine = $2; theirs = $3; label = $4
    if (theirs !~ /^-?[0-9.]+(E[-+]?[0-9]+)?$/) {
      printf "FAIL %s: the spreadsheet gave %s (yolt %s)\n", label, theirs, mine; failed++; next
    }
    size = abs(theirs + 0) > 1 ? abs(theirs + 0) : 1
    allowed = kind == "float" ? 1e-11 * size : 1e-12 * size
    difference = abs((mine + 0) - (theirs + 0))
    if (difference > allowed) {
      printf "FAIL %s: yolt %s, spreadsheet %s (difference %g, allowed %g)\n", label, mine, theirs, difference, allowed
      failed++
    } else {
      printf "ok   %s = %s (spreadsheet %s)\n", label, mine, theirs
      passed++
    }
  }
  END { printf "%d passed, %d failed\n", passed, failed; exit failed > 0 }'
