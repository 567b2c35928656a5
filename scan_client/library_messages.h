// What the client library tells the user. The library shows its boxes
// through the hook TalvikHostShowMessage when the program exports it (see
// scanner_access/client_messages.h); here every box becomes a line
// "scan: TBrovik32: TEXT" on standard error, the text as the library gave it.
// While the scanner is being chosen the lines are kept back: they are shown
// only when no scanner could be used, just before the cause.
#pragma once

namespace talvik::scan {

void keep_library_messages();
// Shows the kept lines (each text once) and shows later ones at once.
void show_kept_library_messages();
// Forgets the kept lines and shows later ones at once.
void drop_kept_library_messages();

}  // namespace talvik::scan
