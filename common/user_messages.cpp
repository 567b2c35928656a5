#include "common/user_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/log.h"

namespace talvik {
namespace {

// Keeps one message on one line of the message log.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Appends one line with a single write, opened and closed each time, so that
// a test reading the file while the program runs sees every line at once.
void append_to_message_log(const std::string& line) {
  const char* file = std::getenv("TALVIK_MESSAGE_LOG");
  if (!file || !*file) return;
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(fd, text.data(), text.size());
  ::close(fd);
}

class HeadlessSink : public MessageSink {
 public:
  MessageAnswer show(const MessageBox& box) override {
    log::info("%s: %s", box.caption.c_str(), box.text.c_str());
    return box.default_answer;
  }
  std::optional<std::string> ask(const TextQuestion& question) override {
    log::info("%s: %s (no one to answer: cancelled)", question.caption.c_str(), question.text.c_str());
    return std::nullopt;
  }
};

bool fits(MessageAnswer answer, MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
      return answer == MessageAnswer::Ok;
    case MessageButtons::OkCancel:
      return answer == MessageAnswer::Ok || answer == MessageAnswer::Cancel;
    case MessageButtons::YesNo:
      return answer == MessageAnswer::Yes || answer == MessageAnswer::No;
  }
  return false;
}

std::optional<MessageAnswer> parse_answer(const std::string& line) {
  if (line == "ok") return MessageAnswer::Ok;
  if (line == "cancel") return MessageAnswer::Cancel;
  if (line == "yes") return MessageAnswer::Yes;
  if (line == "no") return MessageAnswer::No;
  return std::nullopt;
}

// Answers from TALVIK_MESSAGE_SCRIPT, read once at the first question of the
// process and consumed in order. Blank lines and lines starting with '#' are skipped.
class ScriptedSink : public MessageSink {
 public:
  explicit ScriptedSink(const char* file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() != '#') answers_.push_back(line);
    }
  }

  MessageAnswer show(const MessageBox& box) override {
    auto line = next();
    if (!line) return box.default_answer;
    auto answer = parse_answer(*line);
    if (answer && fits(*answer, box.buttons)) return *answer;
    append_to_message_log("!script\tanswer \"" + escape(*line) + "\" does not fit; default taken");
    return box.default_answer;
  }

  std::optional<std::string> ask(const TextQuestion& question) override {
    while (auto line = next()) {
      std::string value;
      if (*line == "cancel") return std::nullopt;
      if (*line == "ok") {
        value = question.initial;
      } else if (line->starts_with("text ") || *line == "text") {
        value = line->size() > 5 ? line->substr(5) : std::string();
      } else {
        append_to_message_log("!script\tanswer \"" + escape(*line) + "\" does not fit; cancelled");
        return std::nullopt;
      }
      const std::string error = question.validate ? question.validate(value) : std::string();
      if (error.empty()) return value;
      // The dialog would stay open with this text: take the next answer.
      append_to_message_log("!validation\t" + escape(error));
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> next() {
    if (position_ >= answers_.size()) return std::nullopt;
    return answers_[position_++];
  }
  std::vector<std::string> answers_;
  size_t position_ = 0;
};

struct Sinks {
  std::mutex mutex;
  std::unique_ptr<MessageSink> scripted;
  std::unique_ptr<MessageSink> installed;
  HeadlessSink headless;

  Sinks() {
    if (const char* script = std::getenv("TALVIK_MESSAGE_SCRIPT"); script && *script) {
      scripted = std::make_unique<ScriptedSink>(script);
    }
  }
  MessageSink& chosen() {
    std::lock_guard lock(mutex);
    if (scripted) return *scripted;
    if (installed) return *installed;
    return headless;
  }
};

Sinks& sinks() {
  static auto* all = new Sinks;
  return *all;
}

// One message-log line. Built by appending: GCC 12 warns falsely
// (-Wrestrict) on chains of string concatenation in optimised builds.
std::string log_line(const char* mark, const std::string& caption, const std::string& text) {
  std::string line = mark;
  line += escape(caption);
  line += '\t';
  line += escape(text);
  return line;
}

// What every caller gets: records each message in the message log, then
// hands it to the chosen sink. No lock is held while a sink shows a dialog,
// since the dialog's nested loop may ask again.
class LoggingSink : public MessageSink {
 public:
  MessageAnswer show(const MessageBox& box) override {
    append_to_message_log(log_line("", box.caption, box.text));
    return sinks().chosen().show(box);
  }
  std::optional<std::string> ask(const TextQuestion& question) override {
    append_to_message_log(log_line("?", question.caption, question.text));
    return sinks().chosen().ask(question);
  }
};

}  // namespace

MessageSink& message_sink() {
  static auto* logging = new LoggingSink;
  return *logging;
}

void install_message_sink(std::unique_ptr<MessageSink> sink) {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  all.installed = std::move(sink);
}

MessageAnswer show_message(const MessageBox& box) {
  return message_sink().show(box);
}

std::optional<std::string> ask_text(const TextQuestion& question) {
  return message_sink().ask(question);
}

}  // namespace talvik
