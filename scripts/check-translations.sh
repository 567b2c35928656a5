#!/bin/bash
# Fails when a translation is incomplete: each catalog of translations/ is
# refreshed from the code into a scratch folder (scripts/update-translations.sh
# --into), so a text added to the code and not yet in the catalog counts as
# untranslated; lrelease's and msgfmt's reports must then show no unfinished,
# untranslated or fuzzy text. Run by CTest (translations.complete).
set -euo pipefail
cd "$(dirname "$0")/.."

LRELEASE=${LRELEASE:-$(command -v lrelease || echo /usr/lib/qt6/bin/lrelease)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
scripts/update-translations.sh --into "$scratch"

status=0
for ts in "$scratch"/*.ts; do
  report=$("$LRELEASE" "$ts" -qm "$scratch/out.qm" 2>&1)
  echo "$(basename "$ts"): $report" | tr '\n' ' '
  echo
  if grep -Eq '[1-9][0-9]* (unfinished|untranslated)' <<<"$report" ||
    ! grep -Eq 'Generated [1-9][0-9]* translation' <<<"$report"; then
    echo "  incomplete: $(basename "$ts")" >&2
    status=1
  fi
done
for po in "$scratch"/*.po; do
  report=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1)
  echo "$(basename "$po"): $report"
  if grep -Eq 'untranslated|fuzzy' <<<"$report"; then
    echo "  incomplete: $(basename "$po")" >&2
    status=1
  fi
done
exit $status
