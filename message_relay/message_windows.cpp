/*
 * Implements the display-less variant of the message windows: nothing is shown, so each received
 * text is logged and appended to the kept-messages file for a later relay that has a display. It
 * also holds the two log helpers that both variants use to put a window's texts on a single log
 * line.
 */
#include "message_relay/message_windows.h"

#include "common/log.h"
#include "message_relay/kept_messages.h"

namespace talvik::dunmere {

void HeadlessWindows::open(const ReceivedText& received, uint16_t) {
  // An empty address is compose mode, which has nothing to keep, so only a note is logged.
  if (received.address.empty()) {
    talvik::log::info("no display: the message window cannot be opened");
    return;
  }
  ReceivedText kept = received;
  // The arrival time is stamped now, so a later relay with a display shows when the text came
  // rather than when it was replayed.
  if (kept.arrived == 0) kept.arrived = std::time(nullptr);
  if (KeptMessages(kept_file_).add(kept)) {
    talvik::log::info(
        "[%s] no display: text from \"%s\" kept in %s for the next start with a display: \"%s\"",
        received.address.c_str(), escape_for_log(received.name).c_str(), kept_file_.filename().c_str(),
        escape_for_log(received.text).c_str());
  } else {
    // On failure the full path is logged, while success names only the file.
    talvik::log::warn("[%s] no display, and %s cannot be written: text from \"%s\" lost: \"%s\"",
                      received.address.c_str(), kept_file_.c_str(), escape_for_log(received.name).c_str(),
                      escape_for_log(received.text).c_str());
  }
}

std::string describe_window(intptr_t window_id, const std::string& from, const std::string& time,
                            const std::string& message) {
  // For example, id 3, from "pc", time "" and message "hi" give: window #3 opened: From="pc"
  // Time="" Message="hi".
  return "window #" + std::to_string(window_id) + " opened: From=\"" + escape_for_log(from) + "\" Time=\"" +
         escape_for_log(time) + "\" Message=\"" + escape_for_log(message) + "\"";
}

std::string escape_for_log(const std::string& text) {
  std::string escaped;
  // Backslashes are doubled so that an escaped line break (backslash n) cannot be confused with a
  // literal backslash followed by n in the text; tabs and other bytes pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace talvik::dunmere
