/*
 * Decides whether the process at the other end of a Unix socket is trusted, from its SO_PEERCRED
 * user, group and supplementary groups. trusted() accepts our effective user and root at once, and
 * otherwise compares the peer with the owner and group of a settings folder. That folder is looked
 * up once, lazily and under a mutex, from the executable's folder, unless set_settings_folder()
 * stored one first. user_name() and describe_user() turn a uid into text for messages and logs.
 */
#include "common/local_trust.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/system.h"

namespace talvik::local_trust {
namespace {

struct Folder {
  uid_t owner;
  gid_t group;
};

std::mutex g_mutex;
std::optional<Folder> g_folder;
// Separates "not looked up yet" from a lookup that failed (g_folder empty), so a failed stat is
// not retried on every check.
bool g_folder_known = false;

// Installed, the settings files are links into the machine's settings folder:
// its owner and group count, not those of the read-only program folder.
std::optional<Folder> folder_of(const std::filesystem::path& program_folder) {
  std::error_code error;
  std::filesystem::path folder = program_folder;
  const auto settings = program_folder / "Orvella.ini";
  if (std::filesystem::is_symlink(settings, error)) {
    // On an error the folder stays the program folder.
    const auto target = std::filesystem::weakly_canonical(settings, error);
    if (!error) folder = target.parent_path();
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
  return Folder{status.st_uid, status.st_gid};
}

std::optional<Folder> settings_folder() {
  // The lock is held across the lookup, so concurrent first calls stat the folder only once.
  std::lock_guard lock(g_mutex);
  if (!g_folder_known) {
    g_folder = folder_of(executable_path().parent_path());
    g_folder_known = true;
  }
  return g_folder;
}

}  // namespace

bool peer_credentials(int fd, Credentials& out) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  out.uid = cred.uid;
  out.gid = cred.gid;
  // Starts with room for 64 groups; on ERANGE the kernel puts the needed byte length in `length`,
  // and the buffer grows to it for one retry.
  out.groups.assign(64, 0);
  length = static_cast<socklen_t>(out.groups.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out.groups.data(), &length) != 0) {
    if (errno != ERANGE) return false;
    out.groups.resize(length / sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out.groups.data(), &length) != 0) return false;
  }
  // Shrinks to the number of groups actually returned.
  out.groups.resize(length / sizeof(gid_t));
  return true;
}

void set_settings_folder(const std::filesystem::path& program_folder) {
  // The stat runs outside the lock; the result replaces any earlier lookup, a failed one included.
  auto folder = folder_of(program_folder);
  std::lock_guard lock(g_mutex);
  g_folder = folder;
  g_folder_known = true;
}

bool trusted(const Credentials& peer) {
  if (peer.uid == ::geteuid() || peer.uid == 0) return true;
  const auto folder = settings_folder();
  if (!folder) return false;
  if (peer.uid == folder->owner || peer.gid == folder->group) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), folder->group) != peer.groups.end();
}

std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string describe_user(uid_t uid) {
  const std::string name = user_name(uid);
  const std::string number = "uid " + std::to_string(uid);
  // Without a name, user_name() already returns "uid 1234", which equals `number`, so only "uid
  // 1234" is returned rather than "uid 1234 (uid 1234)".
  return name == number ? number : name + " (" + number + ")";
}

}  // namespace talvik::local_trust
