// Debug messages on standard error, as SANE backends give them: the level
// comes from SANE_DEBUG_TALVIK (0, the default, prints nothing).
#pragma once

#include <sane/sane.h>

namespace talvik::sane_backend {

// Reads SANE_DEBUG_TALVIK again (sane_init).
void init_debug();
bool debugging(int level);
// The text SANE front ends show for a status.
const char* status_text(SANE_Status status);
void debug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace talvik::sane_backend
