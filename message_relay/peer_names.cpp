/*
 * Keeps the first computer name heard from each sender address, in a vector searched linearly by
 * exact address match.
 */
#include "message_relay/peer_names.h"

#include <algorithm>

namespace talvik::dunmere {

void PeerNameTable::remember(const std::string& address, const std::string& name) {
  auto known = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == address; });
  // A later identity from a known address is ignored, even if its name differs.
  if (known == entries_.end()) entries_.emplace_back(address, name);
}

std::string PeerNameTable::name_of(const std::string& address) const {
  auto known = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == address; });
  return known == entries_.end() ? std::string() : known->second;
}

}  // namespace talvik::dunmere
