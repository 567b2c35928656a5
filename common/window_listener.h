// Internal to the platform layer: the listening end of a published window
// (window_link.cpp), owned by the window it serves.
#pragma once

#include <memory>
#include <string>

namespace talvik {

class Window;

class WindowListener {
 public:
  virtual ~WindowListener() = default;
};

// Listens under `title` on the thread's main context and delivers requests to
// the window behind `alive` while it lives; null when the title is taken or the
// socket could not be set up.
std::unique_ptr<WindowListener> listen_for_window(const std::string& title, std::weak_ptr<Window*> alive);

}  // namespace talvik
