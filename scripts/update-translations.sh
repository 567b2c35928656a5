#!/bin/bash
# Refreshes the translation sources in translations/ from the code: new and
# changed texts appear there unfinished (translate them, e.g. with linguist or
# any .po editor), texts gone from the code are dropped. Run it after changing a
# user-visible text; scripts/check-translations.sh (a test) fails until every
# text is translated.
#
#   Orvella    translations/orvella_<language>.ts    sharing_utility/, resources/Orvella/*.ui
#   Dunmere    translations/dunmere_<language>.ts    message_relay/, resources/Dunmere/*.ui
#   TBrovik32  translations/tbrovik32_<language>.po  scanner_access/client_strings.cpp
#              translations/tbrovik32qt_<language>.ts  its Qt dialogs: resources/TBrovik32/*.ui
#
# String tables mark their texts with TALVIK_TRANSLATE_NOOP(context, text);
# Qt code uses tr() and the .ui files. A new language: copy a .ts and a .po
# with the new language code in their names and translate them.
set -euo pipefail
cd "$(dirname "$0")/.."

LUPDATE=${LUPDATE:-$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)}
ALIAS=(-tr-function-alias QT_TRANSLATE_NOOP+=TALVIK_TRANSLATE_NOOP)

qt_sources() {
  case $1 in
    orvella) echo sharing_utility resources/Orvella translations/qt_standard_buttons.h ;;
    dunmere) echo message_relay resources/Dunmere translations/qt_standard_buttons.h ;;
    tbrovik32qt) echo scanner_access/qt resources/TBrovik32 ;;
  esac
}

# lupdate into the file given (default: the .ts itself), without obsolete entries.
update_ts() {
  local ts=$1 target=${2:-$1}
  local program
  program=$(basename "$ts" .ts)
  program=${program%_*}
  # shellcheck disable=SC2046
  "$LUPDATE" -silent -no-obsolete -locations none "${ALIAS[@]}" -extensions cpp,h,ui \
    $(qt_sources "$program") -ts "$target" 2> >(grep -v "Ignoring definition of undeclared qualified class" >&2)
}

update_po() {
  local po=$1 target=${2:-$1}
  local pot
  pot=$(mktemp --suffix=.pot)
  xgettext --language=C++ --from-code=UTF-8 --keyword= --keyword=TALVIK_TRANSLATE_NOOP:2 \
    --no-location --package-name=talvik -o "$pot" scanner_access/client_strings.cpp
  local merged
  merged=$(mktemp --suffix=.po)
  msgmerge --quiet --no-fuzzy-matching --no-location --output-file="$merged" "$po" "$pot"
  # Only the template's date changed: keep the file as it is.
  if diff -q <(grep -v '^"POT-Creation-Date:' "$po") <(grep -v '^"POT-Creation-Date:' "$merged") >/dev/null; then
    [[ $target == "$po" ]] || cp "$po" "$target"
  else
    cp "$merged" "$target"
  fi
  rm -f "$pot" "$merged"
}

if [[ ${1:-} == --into ]]; then
  # For the check: refresh copies in the folder given, not the sources.
  out=$2
  for ts in translations/*.ts; do cp "$ts" "$out/" && update_ts "$ts" "$out/$(basename "$ts")"; done
  for po in translations/*.po; do update_po "$po" "$out/$(basename "$po")"; done
  exit 0
fi
for ts in translations/*.ts; do update_ts "$ts"; done
for po in translations/*.po; do update_po "$po"; done
echo "updated: $(ls translations/*.ts translations/*.po | tr '\n' ' ')"
