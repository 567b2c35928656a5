// Profile (INI) files with the semantics the programs share:
// - section and key names match without regard to case;
// - an integer read returns the value's leading decimal number (optional sign),
//   0 when the value does not begin with digits, the default when the key or
//   the file is missing;
// - a text read returns the value cut to max_chars, or the default when missing;
// - an empty value counts as missing for an integer read (the default), as the
//   Windows profile functions do;
// - names and values are taken without their surrounding blanks; lines starting
//   with ';' or '#' are comments;
// - a write creates the file, section and key when missing, else replaces the
//   value; every other line of the file stays as it was (comments, order); a
//   value is cut at its first line break (it could not be read back otherwise);
// - a write into a folder that does not exist fails; a write that would not
//   change the file's lines leaves the file untouched;
// - nothing is cached: every call reads or writes the file (a reader of many
//   keys of one section takes Section, which reads the file once).
// Each write is atomic against readers and other writers on this machine
// (an exclusive lock on the folder, a temporary file and a rename).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvik::profile {

int read_int(const std::filesystem::path& file, std::string_view section, std::string_view key, int fallback);
std::string read_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view fallback, size_t max_chars);
bool write_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  std::string_view value);
bool write_int(const std::filesystem::path& file, std::string_view section, std::string_view key, long value);
// Writes each key in turn as write_string does, in one rewrite of the file.
bool write_strings(const std::filesystem::path& file, std::string_view section,
                   const std::vector<std::pair<std::string, std::string>>& keys);
bool delete_key(const std::filesystem::path& file, std::string_view section, std::string_view key);
bool delete_section(const std::filesystem::path& file, std::string_view section);

// The keys of a section read from the file once, answered as read_int and
// read_string answer them.
class Section {
 public:
  Section(const std::filesystem::path& file, std::string_view section);
  int read_int(std::string_view key, int fallback) const;
  std::string read_string(std::string_view key, std::string_view fallback, size_t max_chars) const;

 private:
  std::map<std::string, std::string> values_;  // key in lower case -> its first value
};

}  // namespace talvik::profile
