// Who this process trusts on its own PC. Window titles and named events live
// in the abstract Unix socket namespace, which has no owner and no
// permissions, so every link checks the credentials of the process at the
// other end (SO_PEERCRED): a request is delivered only from a trusted sender,
// and a name counts only when a trusted process holds it.
//
// Trusted: our own user, root, the user that owns the settings folder (the
// sharing service's user once installed) and the members of the group that
// owns it (the people allowed to change sharing). See docs/local-boundaries.md.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace talvik::local_trust {

struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

// The credentials of the process at the other end of a connected Unix socket.
bool peer_credentials(int fd, Credentials& out);

// The folder whose owner and group decide trust. Without a call, the folder of
// the running executable (through its Orvella.ini link when it has one).
void set_settings_folder(const std::filesystem::path& program_folder);

bool trusted(const Credentials& peer);

// "alice" (or "uid 1234" without a user name), for messages.
std::string user_name(uid_t uid);
// "alice (uid 1234)" (or "uid 1234"), for logs.
std::string describe_user(uid_t uid);

}  // namespace talvik::local_trust
