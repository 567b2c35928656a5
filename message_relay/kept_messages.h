// Texts that arrived while no display was reachable: kept in a file of the
// settings folder (kKeptMessagesFile) and shown by the next relay that starts
// with a display. Each change rewrites the whole file through a temporary file
// and a rename, so a crash leaves the old or the new list, never half of one.
//
// File format, one text a line after a comment line:
//   <arrival, seconds since 1970> TAB <address> TAB <name> TAB <text>
// with backslash, tab, line feed and carriage return escaped (\\ \t \n \r).
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "message_relay/message_windows.h"

namespace talvik::dunmere {

constexpr const char* kKeptMessagesFile = "DunmereUnread.txt";
// At most this many texts are kept; a further one pushes out the oldest (logged).
constexpr size_t kMaxKeptMessages = 100;

class KeptMessages {
 public:
  explicit KeptMessages(std::filesystem::path file) : file_(std::move(file)) {}

  // Adds `received` at the end; false when the file cannot be written.
  bool add(const ReceivedText& received);
  // Every kept text, oldest first; malformed lines are skipped.
  std::vector<ReceivedText> read() const;
  // Removes the file; false when it stays.
  bool clear() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  bool write(const std::vector<ReceivedText>& texts) const;
  std::filesystem::path file_;
};

}  // namespace talvik::dunmere
