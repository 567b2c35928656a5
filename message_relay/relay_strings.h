// The relay's numbered strings. DunmereRes.so in the relay folder overrides
// them when it loads (see common/strings.h).
#pragma once

#include <string>

#include "common/strings.h"

namespace talvik::dunmere {

enum StringId : unsigned {
  kStrCustom = 129,          // "Custom ...", last entry of the reply drop-down
  kStrPortInUse = 1000,      // "The port %d is currently used by another application."
  kStrCaption = 1001,        // caption of every message box
  kStrNetworkFailed = 1002,  // any send or start-up failure without a better text
  kStrPresetExists = 1003,   // duplicate in the preset dialog
  kStrNotResponding = 1004,  // connection refused
  kStrNoMemory = 1005,       // no buffer space
  kStrNoReplyText = 1006,    // Reply with an empty reply field
  kStrPortPrompt = 1010,     // port dialog texts
  kStrPortRange = 1011,
  kStrPortNote = 1012,
  kStrNotInteger = 1013,  // port dialog validation
  kStrIntegerRange = 1014,
};

talvik::StringTable& strings();
// Shorthand for strings().get(id).
std::string text(unsigned id);

}  // namespace talvik::dunmere
