// The one interface through which every message box and question passes.
//
// Sinks: a Qt GUI sink (common/qt/qt_message_sink.h, installed by the Qt
// programs), the headless sink (each text as "caption: text" on standard error;
// a message box takes its default answer, a text question is cancelled) and the
// scripted sink used by tests.
//
// The scripted sink is chosen when the environment names a script:
// TALVIK_MESSAGE_SCRIPT=file, one answer a line ("ok", "cancel", "yes", "no",
// "text VALUE"; blank lines and lines starting with '#' are skipped), read at
// the first message of the process and consumed in order across the process.
// A text question takes "text VALUE" (or "ok" for its initial text) and runs
// validate(); when that objects, the dialog would stay open, so the next
// answer is taken. "cancel" cancels. An answer that does not fit (for example
// "yes" to an OK box) takes the default. When the script runs out, message
// boxes take their default answer and questions are cancelled.
//
// With TALVIK_MESSAGE_LOG=file, whatever the sink, each message and question is
// appended as one line, written whole at once so that a test may read the file
// while the program runs. Tabs, carriage returns and line feeds inside texts
// are written as \t, \r and \n:
//   caption<TAB>text              a message box
//   ?caption<TAB>text             a text question
//   !validation<TAB>error text    validate() refused a scripted answer
//   !script<TAB>explanation       a scripted answer did not fit
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvik {

enum class MessageIcon { Information, Exclamation, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageBox {
  std::string caption;
  std::string text;
  MessageIcon icon = MessageIcon::Information;
  MessageButtons buttons = MessageButtons::Ok;
  MessageAnswer default_answer = MessageAnswer::Ok;  // taken when nobody can answer
};

// A question that asks for one line of text (the port dialogs). `validate`
// returns an error text that keeps the dialog open, or empty when acceptable.
struct TextQuestion {
  std::string caption;
  std::string text;
  std::string initial;
  std::function<std::string(const std::string&)> validate;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual MessageAnswer show(const MessageBox& box) = 0;
  // nullopt = cancelled.
  virtual std::optional<std::string> ask(const TextQuestion& question) = 0;
};

// The process-wide sink: scripted when TALVIK_MESSAGE_SCRIPT is set, else the
// installed sink, else headless.
MessageSink& message_sink();
void install_message_sink(std::unique_ptr<MessageSink> sink);

MessageAnswer show_message(const MessageBox& box);
std::optional<std::string> ask_text(const TextQuestion& question);

}  // namespace talvik
