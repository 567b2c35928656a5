/*
 * Implements the received-message windows for a display: one MessageWindow per text, keyed by an
 * increasing id in a map of QPointers. open cascades each new window from the newest one still
 * visible. destroy defers deletion to Qt's event loop, while destroy_all and the destructor delete
 * at once.
 */
#include "message_relay/qt/qt_windows.h"

namespace talvik::dunmere {

QtWindows::QtWindows(std::filesystem::path vmsg_ini,
                     std::function<int(const std::string&, uint16_t, const std::string&)> send,
                     std::function<void(intptr_t)> closed)
    : vmsg_ini_(std::move(vmsg_ini)), send_(std::move(send)), closed_(std::move(closed)) {}

QtWindows::~QtWindows() {
  // Any windows still open are deleted along with the collection.
  destroy_all();
}

void QtWindows::open(const ReceivedText& received, uint16_t port) {
  MessageWindowSetup setup;
  // Ids start at 1 and only ever increase, so no id is reused within a run.
  setup.id = next_id_++;
  setup.received = received;
  setup.port = port;
  setup.vmsg_ini = vmsg_ini_;
  setup.send = send_;
  setup.on_closed = closed_;
  // The newest window still open: the new one cascades from it.
  std::optional<QPoint> newest;
  // The map is ordered by id, so walking it in reverse finds the newest window first; hidden
  // windows and null pointers are skipped.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second && it->second->isVisible()) {
      newest = it->second->pos();
      break;
    }
  }
  // The map keeps the raw pointer, and destroy or destroy_all deletes it.
  auto* window = new MessageWindow(std::move(setup));
  windows_[window->id()] = window;
  window->open_window(newest);
}

void QtWindows::destroy(intptr_t window_id) {
  auto found = windows_.find(window_id);
  if (found == windows_.end()) return;
  // Later, from Qt's loop: the window may still be on the stack of an event.
  if (found->second) found->second->deleteLater();
  // The entry is erased even when the pointer is already null.
  windows_.erase(found);
}

void QtWindows::destroy_all() {
  // A window that is already gone reads as null here, and deleting null does nothing.
  for (auto& [id, window] : windows_) delete window.data();
  windows_.clear();
}

MessageWindow* QtWindows::find(intptr_t window_id) const {
  auto found = windows_.find(window_id);
  return found == windows_.end() ? nullptr : found->second.data();
}

}  // namespace talvik::dunmere
