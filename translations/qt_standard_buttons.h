// The standard buttons of the message boxes and dialogs take their texts from
// Qt's own catalog, which the programs do not ship: these marks put them into
// the programs' catalogs (scripts/update-translations.sh reads this file; no
// code includes it).
#pragma once

#include "common/translations.h"

inline const char* const kQtStandardButtonTexts[] = {
    TALVIK_TRANSLATE_NOOP("QPlatformTheme", "OK"),    TALVIK_TRANSLATE_NOOP("QPlatformTheme", "Cancel"),
    TALVIK_TRANSLATE_NOOP("QPlatformTheme", "&Yes"),  TALVIK_TRANSLATE_NOOP("QPlatformTheme", "&No"),
    TALVIK_TRANSLATE_NOOP("QPlatformTheme", "Close"), TALVIK_TRANSLATE_NOOP("QPlatformTheme", "Help"),
    TALVIK_TRANSLATE_NOOP("QPlatformTheme", "Apply"),
};
