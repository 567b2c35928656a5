/*
 * Stores received texts one per line in a tab-separated file and reads them back. Each field is
 * escaped so that tabs and line breaks inside it cannot split a record. read skips comment,
 * overlong and malformed lines. add rereads the whole list, appends, trims it to the limit and
 * hands it to write, which replaces the file through a temporary copy.
 */
#include "message_relay/kept_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/log.h"
#include "common/protocol/limits.h"

namespace talvik::dunmere {
namespace {

// Backslash is escaped too, so unescape_field can tell an escape from a literal backslash: a tab
// becomes backslash-t, and a backslash becomes two backslashes.
std::string escape_field(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A backslash at the very end is kept as it is, and an unknown escape such as backslash-x yields
// the bare x.
std::string unescape_field(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    char next = text[++i];
    plain += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return plain;
}

// Always returns at least one field, so the count is the number of tabs plus one: a line ending in
// a tab gives a final empty field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A line longer than the longest text escaped, with its other fields, is no line of ours.
constexpr size_t kMaxLine = 2 * protocol::kMaxRelayTextPayload + 512;

}  // namespace

// With 100 texts kept, appending makes 101, which exceeds the limit, so the oldest at the front is
// dropped.
bool KeptMessages::add(const ReceivedText& received) {
  std::vector<ReceivedText> texts = read();
  texts.push_back(received);
  if (texts.size() > kMaxKeptMessages) {
    const ReceivedText& oldest = texts.front();
    talvik::log::warn("%s is full: the oldest text, from \"%s\" (%s), is given up: \"%s\"",
                      file_.filename().c_str(), escape_for_log(oldest.name).c_str(), oldest.address.c_str(),
                      escape_for_log(oldest.text).c_str());
    texts.erase(texts.begin());
  }
  return write(texts);
}

std::vector<ReceivedText> KeptMessages::read() const {
  std::vector<ReceivedText> texts;
  std::ifstream in(file_, std::ios::binary);
  std::string line;
  // Reading stops at the limit, so a longer file yields only its first 100 valid texts.
  while (texts.size() < kMaxKeptMessages && std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.size() > kMaxLine) continue;
    std::vector<std::string> fields = split_tabs(line);
    if (fields.size() != 4) continue;
    char* end = nullptr;
    long long arrived = std::strtoll(fields[0].c_str(), &end, 10);
    // The arrival field must parse as a whole non-negative decimal number, so "12x", an empty
    // field or "-1" skips the line.
    if (end == fields[0].c_str() || *end != '\0' || arrived < 0) continue;
    ReceivedText text;
    text.arrived = static_cast<std::time_t>(arrived);
    text.address = unescape_field(fields[1]);
    text.name = unescape_field(fields[2]);
    text.text = unescape_field(fields[3]);
    if (text.address.empty()) continue;
    texts.push_back(std::move(text));
  }
  return texts;
}

bool KeptMessages::clear() const {
  std::error_code error;
  std::filesystem::remove(file_, error);
  return !error;
}

bool KeptMessages::write(const std::vector<ReceivedText>& texts) const {
  std::string content =
      "# Dunmere: texts received while no display was reachable; the next start with a display shows "
      "them.\n";
  for (const ReceivedText& text : texts) {
    content += std::to_string(static_cast<long long>(text.arrived)) + "\t" + escape_field(text.address) +
               "\t" + escape_field(text.name) + "\t" + escape_field(text.text) + "\n";
  }
  // The temporary file sits beside the target so that rename replaces it in one step, and the
  // process id keeps two relays from writing the same temporary file.
  const std::filesystem::path temporary =
      file_.parent_path() / ("." + file_.filename().string() + ".tmp" + std::to_string(::getpid()));
  // The texts are the user's own mail: readable by the owner only.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  // The data is flushed to disk before the rename, so the file that replaces the old one is never
  // left partly written.
  const bool written = done == content.size() && ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is removed and the old list stays in place.
  if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace talvik::dunmere
