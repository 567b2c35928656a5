// PeerNameTable: sender address (dotted decimal) to sender computer name, for
// the life of the relay. The first identity from an address wins.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace talvik::dunmere {

class PeerNameTable {
 public:
  // Enters the address with its name unless the address is already known.
  void remember(const std::string& address, const std::string& name);
  // The name of an address; empty when it never introduced itself.
  std::string name_of(const std::string& address) const;
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace talvik::dunmere
