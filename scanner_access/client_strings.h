// The library's numbered texts: English built in; the gettext catalog
// translations/tbrovik32_<language>.mo of the application folder translates
// them for the user's language; the resource library TBrovik32Res.so in the
// library's own folder overrides both when it loads.
#pragma once

#include <filesystem>
#include <string>

#include "common/strings.h"

namespace talvik::client {

enum TextId : unsigned {
  kTextSocketsFailed = 103,
  kTextNoDefaultScanner = 104,  // "Cannot find the default scanner!\n..."
  kTextCaption = 105,
  kTextFlatbed = 107,
  kTextFeeder = 108,
  kTextAdapter = 109,
  kTextLocalBecomesDefault = 111,
  kTextPortInUse = 113,
  kTextNetworkFailed = 114,
  kTextBadAddress = 115,
  kTextNetworkBusy = 116,
  kTextUnreachable = 117,
  kTextNoMemory = 118,
  kTextIdleWarning = 119,
  kTextScannerNotFound = 120,
  kTextScannerBusy = 121,
  kTextUsedBy = 122,
  kTextServerNoMemory = 123,
  kTextServerNoDisk = 124,
  kTextUnknownError = 125,
  kTextScanFailure = 126,
  kTextCannotFindScanner = 127,
  kTextUnknownFunction = 128,
  kTextCannotConnect = 129,
  kTextNoResponse = 130,
  kTextWrongPassword = 132,
  kTextReceiveError = 133,
  kTextSendError = 134,
  kTextCancelScan = 135,
  kTextStateError = 136,
  kTextRunUtilityToSearch = 137,
  kTextAnotherUser = 138,
  kTextUserPictrel = 139,  // 139 to 143: the scanner user codes 1 to 5
  kTextUserServer = 143,
  kTextProtocolVersion = 144,
  kTextUserOnHost = 145,
  kTextPaperJam = 147,
  kTextIllegalSetting = 148,
};

// The table of this library (built-in texts; resources once loaded).
StringTable& texts();
// Routes texts() through the catalog for the user's language (common/translations.h)
// from `app_folder`; the file loaded, or empty for English.
std::filesystem::path load_translation(const std::filesystem::path& app_folder);
std::string text(unsigned id);

}  // namespace talvik::client
