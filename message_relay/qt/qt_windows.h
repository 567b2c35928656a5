// The received-message windows on a display: one MessageWindow per text.
#pragma once

#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>

#include "message_relay/message_windows.h"
#include "message_relay/qt/message_window.h"

namespace talvik::dunmere {

class QtWindows : public MessageWindows {
 public:
  // `closed` is called with a window's id when it closes (the relay posts
  // message 1088 with it); `send` is the relay's Send.
  QtWindows(std::filesystem::path vmsg_ini,
            std::function<int(const std::string&, uint16_t, const std::string&)> send,
            std::function<void(intptr_t)> closed);
  ~QtWindows() override;

  void open(const ReceivedText& received, uint16_t port) override;
  void destroy(intptr_t window_id) override;
  void destroy_all() override;

  MessageWindow* find(intptr_t window_id) const;
  size_t count() const { return windows_.size(); }

 private:
  std::filesystem::path vmsg_ini_;
  std::function<int(const std::string&, uint16_t, const std::string&)> send_;
  std::function<void(intptr_t)> closed_;
  intptr_t next_id_ = 1;
  std::map<intptr_t, QPointer<MessageWindow>> windows_;
};

}  // namespace talvik::dunmere
