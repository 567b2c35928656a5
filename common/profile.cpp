#include "common/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "common/unix_name.h"

namespace talvik::profile {
namespace {

using Lines = std::vector<std::string>;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> section_of(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  return trim(line.substr(0, line.find(']')));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> key_of(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') return std::nullopt;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return KeyLine{trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
}

Lines read_lines(const std::filesystem::path& file) {
  Lines lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// Calls visit(index, key line) for each key of every section named `section`.
void for_each_key(const Lines& lines, std::string_view section,
                  const std::function<void(size_t, const KeyLine&)>& visit) {
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = section_of(lines[i])) {
      inside = same_name(*name, section);
    } else if (inside) {
      if (auto key = key_of(lines[i])) visit(i, *key);
    }
  }
}

std::optional<std::string> find_value(const std::filesystem::path& file, std::string_view section,
                                      std::string_view key) {
  const Lines lines = read_lines(file);
  std::optional<std::string> value;
  for_each_key(lines, section, [&](size_t, const KeyLine& line) {
    if (!value && same_name(line.key, key)) value = std::string(line.value);
  });
  return value;
}

// The leading decimal number of `text` with an optional sign; saturates
// instead of wrapping on overflow.
int leading_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = std::min<long long>(number * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) return static_cast<int>(-number);
  return static_cast<int>(std::min<long long>(number, INT_MAX));
}

int int_value(const std::optional<std::string>& value, int fallback) {
  // An empty value counts as missing, as with the Windows profile functions.
  if (!value || value->empty()) return fallback;
  return leading_number(*value);
}

std::string string_value(std::optional<std::string> value, std::string_view fallback, size_t max_chars) {
  std::string text = value ? std::move(*value) : std::string(fallback);
  if (text.size() > max_chars) text.resize(max_chars);
  return text;
}

std::string lower_case(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The file a write must replace: a symbolic link is followed (link by link, so
// that a target that does not exist yet is found too). An installed system's
// program folder links its settings into the machine's settings folder; the
// rename must replace the settings file there, not the link.
std::filesystem::path write_target(std::filesystem::path file) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(file, error);
    if (error) return file;
    file = link.is_absolute() ? link : file.parent_path() / link;
  }
  return file;
}

// A key whose name holds "password" (any case) with a value: the file then
// is kept from other users.
bool holds_password(const Lines& lines) {
  constexpr std::string_view kWord = "password";
  for (const std::string& line : lines) {
    const auto key = key_of(line);
    if (!key || key->value.empty() || key->key.size() < kWord.size()) continue;
    for (size_t at = 0; at + kWord.size() <= key->key.size(); ++at) {
      if (same_name(key->key.substr(at, kWord.size()), kWord)) return true;
    }
  }
  return false;
}

// Serialises writers of the folder's profile files (every program of this
// machine writing the same file) and publishes each new version by rename, so
// readers see either the old or the new file, whole.
bool rewrite(const std::filesystem::path& link_or_file, const std::function<void(Lines&)>& change) {
  const std::filesystem::path file = write_target(link_or_file);
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return false;
  Lines lines = read_lines(file);
  const Lines before = lines;
  change(lines);
  // A write that changes nothing leaves the file alone (nor creates an empty
  // one): the servers repeat the same values at every login and scan, and a
  // rewrite costs a temporary file and a rename each time.
  if (lines == before) return true;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const std::filesystem::path temporary =
      folder / ("." + file.filename().string() + ".tmp" + std::to_string(::getpid()));
  UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return false;
  struct stat existing {};
  struct stat shared {};
  const bool group_folder = ::fstat(lock.get(), &shared) == 0 && (shared.st_mode & S_ISGID) != 0;
  std::optional<mode_t> mode;
  if (::stat(file.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else if (group_folder) {
    // A new file in a folder that a group shares (setgid) gets the folder's
    // group and its group and world rights, whatever this program's umask.
    mode = 0666 & shared.st_mode;
  }
  if (holds_password(lines)) {
    // Nobody else reads a password: the group keeps its rights only in a
    // folder that a group shares (the installed system's settings folder).
    struct stat created {};
    const mode_t now = mode ? *mode : (::fstat(out.get(), &created) == 0 ? created.st_mode & 07777 : 0600);
    mode = now & (group_folder ? ~mode_t{0007} : ~mode_t{0077});
  }
  if (mode) ::fchmod(out.get(), *mode);
  const bool written = ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  out.reset();
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void set_key(Lines& lines, std::string_view section, std::string_view key, std::string_view value) {
  std::optional<size_t> section_line;
  for (size_t i = 0; i < lines.size() && !section_line; ++i) {
    if (auto name = section_of(lines[i]); name && same_name(*name, section)) section_line = i;
  }
  if (!section_line) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(std::string(key) + "=" + std::string(value));
    return;
  }
  size_t insert_at = *section_line + 1;
  for (size_t i = *section_line + 1; i < lines.size() && !section_of(lines[i]); ++i) {
    if (auto line = key_of(lines[i]); line && same_name(line->key, key)) {
      lines[i] = std::string(line->key) + "=" + std::string(value);
      return;
    }
    if (!trim(lines[i]).empty()) insert_at = i + 1;
  }
  lines.insert(lines.begin() + static_cast<long>(insert_at), std::string(key) + "=" + std::string(value));
}

}  // namespace

int read_int(const std::filesystem::path& file, std::string_view section, std::string_view key,
             int fallback) {
  return int_value(find_value(file, section, key), fallback);
}

std::string read_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view fallback, size_t max_chars) {
  return string_value(find_value(file, section, key), fallback, max_chars);
}

bool write_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  std::string_view value) {
  return write_strings(file, section, {{std::string(key), std::string(value)}});
}

bool write_strings(const std::filesystem::path& file, std::string_view section,
                   const std::vector<std::pair<std::string, std::string>>& keys) {
  if (trim(section).empty()) return false;
  for (const auto& [key, value] : keys) {
    if (trim(key).empty()) return false;
  }
  return rewrite(file, [&](Lines& lines) {
    for (const auto& [key, value] : keys) {
      // A line break would end the value and inject lines of its own.
      const std::string_view text = std::string_view(value).substr(0, value.find_first_of("\r\n"));
      set_key(lines, trim(section), trim(key), text);
    }
  });
}

bool write_int(const std::filesystem::path& file, std::string_view section, std::string_view key,
               long value) {
  return write_string(file, section, key, std::to_string(value));
}

bool delete_key(const std::filesystem::path& file, std::string_view section, std::string_view key) {
  return rewrite(file, [&](Lines& lines) {
    std::vector<size_t> doomed;
    for_each_key(lines, section, [&](size_t index, const KeyLine& line) {
      if (same_name(line.key, key)) doomed.push_back(index);
    });
    for (auto index = doomed.rbegin(); index != doomed.rend(); ++index) {
      lines.erase(lines.begin() + static_cast<long>(*index));
    }
  });
}

bool delete_section(const std::filesystem::path& file, std::string_view section) {
  return rewrite(file, [&](Lines& lines) {
    Lines kept;
    bool inside = false;
    for (std::string& line : lines) {
      if (auto name = section_of(line)) inside = same_name(*name, section);
      if (!inside) kept.push_back(std::move(line));
    }
    lines = std::move(kept);
  });
}

Section::Section(const std::filesystem::path& file, std::string_view section) {
  for_each_key(read_lines(file), section,
               [&](size_t, const KeyLine& line) { values_.try_emplace(lower_case(line.key), line.value); });
}

int Section::read_int(std::string_view key, int fallback) const {
  const auto found = values_.find(lower_case(key));
  return int_value(found == values_.end() ? std::nullopt : std::optional(found->second), fallback);
}

std::string Section::read_string(std::string_view key, std::string_view fallback, size_t max_chars) const {
  const auto found = values_.find(lower_case(key));
  return string_value(found == values_.end() ? std::nullopt : std::optional(found->second), fallback,
                      max_chars);
}

}  // namespace talvik::profile
