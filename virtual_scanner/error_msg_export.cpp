// GetErrorMsg on its own, so that the Brovik32NoErrorMsg variant can leave it out.
#include "virtual_scanner/exports.h"

VIRTUAL_SCANNER_EXPORT int GetErrorMsg(char* buffer, int code) {
  return talvik::virtual_scanner::with_scanner(
      [buffer, code](talvik::virtual_scanner::VirtualScanner& s) { return s.error_message(buffer, code); });
}
