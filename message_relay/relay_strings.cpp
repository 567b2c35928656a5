/*
 * Holds the relay's default user-facing strings in one table keyed by StringId, and text() looks a
 * string up by its number. Each entry is marked with the translation macro under the "Dunmere"
 * context, so the texts can be collected for translation. The table is built once on first use and
 * shared by every caller. Format markers stay in the strings: %d is filled by format in the
 * start-up code, and %1 and %2 are filled by port_validation_error.
 */
#include "message_relay/relay_strings.h"

#include "common/translations.h"

namespace talvik::dunmere {

// As a function-local static, the table is built on the first call and then reused by every later
// call.
talvik::StringTable& strings() {
  // The texts keep their two blanks after each full stop: users know them so.
  static talvik::StringTable table{
      {kStrCustom, TALVIK_TRANSLATE_NOOP("Dunmere", "Custom ...")},
      {kStrPortInUse,
       TALVIK_TRANSLATE_NOOP("Dunmere", "The port %d is currently used by another application.")},
      {kStrCaption, TALVIK_TRANSLATE_NOOP("Dunmere", "Talvik Dunmere")},
      {kStrNetworkFailed,
       TALVIK_TRANSLATE_NOOP("Dunmere", "Network failed.  Please check the TCP/IP connection.")},
      {kStrPresetExists,
       TALVIK_TRANSLATE_NOOP("Dunmere", "The message already exists in the preset Message List.")},
      {kStrNotResponding,
       TALVIK_TRANSLATE_NOOP("Dunmere", "The destination server is not responding.  Data can't be sent.")},
      {kStrNoMemory, TALVIK_TRANSLATE_NOOP(
                         "Dunmere", "Insufficient memory.  Please close some applications and try again.")},
      {kStrNoReplyText,
       TALVIK_TRANSLATE_NOOP("Dunmere", "There is no message selected or entered in the Message box.")},
      {kStrPortPrompt,
       TALVIK_TRANSLATE_NOOP("Dunmere",
                             "When running the Dunmere, please enter a new port number.\nPort Number:")},
      {kStrPortRange, TALVIK_TRANSLATE_NOOP("Dunmere", "(0 ... 65535)")},
      {kStrPortNote,
       TALVIK_TRANSLATE_NOOP("Dunmere",
                             "Note that all users of Talvik Dunmere must share a common port number.")},
      {kStrNotInteger, TALVIK_TRANSLATE_NOOP("Dunmere", "Please enter an integer.")},
      {kStrIntegerRange, TALVIK_TRANSLATE_NOOP("Dunmere", "Please enter an integer between %1 and %2.")},
  };
  return table;
}

std::string text(unsigned id) {
  return strings().get(id);
}

}  // namespace talvik::dunmere
