// Who is in the session and who hosts it. The host alone decides: members follow its join and
// leave notices, report the links they lose, and after a host change take the new host's roster.
// A peer becomes host only when the old host's link is gone and it is the oldest member it can
// still reach; a claim from someone else waits until the old host has fallen silent.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/net/core/links.h"
#include "platform/net/core/session_state.h"

namespace session::core {

// A member of the session other than this peer.
struct Remote {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  std::string name;
  std::uint64_t key = 0;
  LinkId link = 0;
  bool ready = false;     // the link is confirmed both ways
  bool down = false;      // the link was lost; the host's word on this member is awaited
  bool needed = false;    // our join waits for this link
  bool reported = false;  // the host has been told we have no link to it
  Endpoint at;
  std::deque<Bytes> outbox;  // until the link to this player is confirmed
  std::size_t outbox_bytes = 0;
  Millis listed_at = 0;
  std::uint32_t handle = 0;  // at the coordinator
  Way way = Way::kDirect;
};

// Why a link to a member went down.
enum class Down { kTimeout, kBye, kKicked, kAbuse };

class Membership {
 public:
  Membership(SessionState& s, Links& links, Output& out, Meter& meter)
      : s_(s), links_(links), out_(out), meter_(meter) {}
  Membership(const Membership&) = delete;
  Membership& operator=(const Membership&) = delete;

  // In the order the game lists them.
  std::vector<Remote>& All() { return members_; }
  const std::vector<Remote>& All() const { return members_; }
  Remote* Find(std::uint32_t id);
  bool Live(const Remote& r) const { return r.link != 0 && r.ready && !r.down; }
  std::uint32_t NewId(const Random& random) const;

  // Lists a member the host (`told_by`) announced; false if known already or no room.
  bool List(const session_wire::Joined& m, std::uint32_t told_by, Millis now);
  void Remove(std::uint32_t id, bool announce, std::uint32_t charge);
  void Post(Remote& remote, const Bytes& bytes);
  void PostAll(const Bytes& bytes);
  void MarkReady(Remote& remote);
  // A newcomer on `link` presents the id and key the host announced.
  void TryClaim(LinkId link);
  void ClaimPending();
  void OnJoined(const session_wire::Joined& joined, Millis now);
  void OnLeft(std::uint32_t id);
  // Everyone this peer knows of, oldest first, itself included.
  std::vector<session_wire::Joined> Roster() const;

  // Election.
  void LinkDown(std::uint32_t id, Down why, Millis now);
  void OnReport(std::uint32_t from, const session_wire::Report& report, Millis now);
  void OnRoster(std::uint32_t from, const std::vector<session_wire::Joined>& roster, Millis now);
  // Decisions that wait for time to pass: reported cuts, a silent host, members never reached.
  void Tick(Millis now);
  void Clear();

 private:
  struct CutReport {
    std::uint32_t reporter = 0;
    std::uint32_t accused = 0;
    Millis at = 0;
  };

  Millis Heard(const Remote& r) const;
  void CheckCutOff(Millis now);
  void TryElect(Millis now);
  void BecomeHost();
  void AcceptRoster(std::uint32_t from, const std::vector<session_wire::Joined>& roster,
                    Millis now);
  void ReportLost(Remote& host, Remote& lost, session_wire::LinkLoss why);

  SessionState& s_;
  Links& links_;
  Output& out_;
  Meter& meter_;
  std::vector<Remote> members_;
  std::map<std::uint32_t, std::vector<session_wire::Joined>> claims_;  // rosters of would-be hosts
  std::vector<CutReport> cuts_;
  bool host_down_ = false;  // the host's link is gone and nobody has taken over yet
  Millis host_down_at_ = 0;
};

}  // namespace session::core
