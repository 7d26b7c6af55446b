// The ownership of tasim's --link: while a tasim runs, the name of its link is its own, and
// another tasim given the same name refuses it rather than take it over. A link that no running
// tasim owns is one an earlier run left, and may be replaced.
//
// The hold is an abstract socket named after the link's full path (Linux): it needs no file,
// and it goes with the process however that ends, so that a link is never held by a tasim that
// is gone.
#ifndef TABURNER_SIM_HOST_LINK_OWNER_H
#define TABURNER_SIM_HOST_LINK_OWNER_H

#include <string>

namespace sim {

class LinkOwner {
 public:
  LinkOwner() = default;
  ~LinkOwner();
  LinkOwner(const LinkOwner&) = delete;
  LinkOwner& operator=(const LinkOwner&) = delete;

  enum class Taken { kTaken, kOwnedByAnother, kFailed };
  // Takes the name `link` for this process; `why` says what failed.
  Taken Take(const std::string& link, std::string& why);

 private:
  int fd_ = -1;
};

}  // namespace sim

#endif
