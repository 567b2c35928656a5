// Named events as presence flags: a name that exists exactly as long as its
// holder. Backed by an abstract Unix socket that the creator listens on
// (close-on-exec), so it vanishes when the holder exits or is killed; a small
// thread of the holder answers each test of the name, which learns the
// holder's credentials from it. Only a holder this process trusts counts
// (local_trust.h): a name taken by anyone else is logged and ignored, and
// create() then holds it under an alternate name (unix_name.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace talvik {

class NamedEvent {
 public:
  NamedEvent();
  ~NamedEvent();
  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;

  // Creates the event; false when a trusted process on this PC holds it already.
  bool create(const std::string& name);
  void close();
  bool held() const { return holding_ != nullptr; }

  // Whether a trusted process on this PC holds the event (the "open by name" test).
  static bool exists(const std::string& name);
  // The user of the trusted process that holds it; nothing when none does.
  static std::optional<uid_t> holder(const std::string& name);

 private:
  struct Holding;
  std::unique_ptr<Holding> holding_;
};

}  // namespace talvik
