// The server's numbered strings (English, built in); HallbeckRes.so in the
// program folder overrides them.
#pragma once

#include "common/strings.h"

namespace talvik::hallbeck {

enum StringId : unsigned {
  kStrSocketsFailed = 2,
  kStrCaption = 3,
  kStrPortInUse = 4,
  kStrNetworkFailed = 5,
  kStrNoMemory = 9,
  kStrAskEndSession = 12,
  kStrAskClose = 13,
  kStrProtocolVersion = 14,
  // Port dialog (dialog resource 130).
  kStrPortPrompt = 1301,
  kStrPortLabel = 1302,
  kStrPortRange = 1303,
  kStrPortNote = 1304,
  kStrNotPositive = 1305,
  kStrOutOfRange = 1306,
};

StringTable& strings();

}  // namespace talvik::hallbeck
