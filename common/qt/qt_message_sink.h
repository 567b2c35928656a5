// The Qt GUI message sink: message boxes and one-line text questions as Qt
// dialogs. Only the Qt programs link it (library common_qt).
#pragma once

#include "common/user_messages.h"

namespace talvik {

class QtMessageSink : public MessageSink {
 public:
  MessageAnswer show(const MessageBox& box) override;
  // A dialog with the question, an edit field and a line that shows the
  // validation error; OK keeps the dialog open while validate() objects.
  std::optional<std::string> ask(const TextQuestion& question) override;
};

// Installs QtMessageSink as the process sink (a script still takes precedence).
void install_qt_message_sink();

}  // namespace talvik
