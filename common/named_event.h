// Named events as presence flags: a name that exists exactly as long as its
// holder. Backed by an abstract Unix socket bound and held (close-on-exec) by
// the creator, so it vanishes when the holder exits or is killed.
#pragma once

#include <string>

namespace talvik {

class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;

  // Creates the event; false when it already exists (held by anyone on this PC).
  bool create(const std::string& name);
  void close();
  bool held() const { return fd_ >= 0; }

  // Whether some process on this PC holds the event (the "open by name" test).
  static bool exists(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace talvik
