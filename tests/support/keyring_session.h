// The real Secret Service for tests: gnome-keyring-daemon, unlocked, on a private
// session bus of dbus-run-session. The test program's DBUS_SESSION_BUS_ADDRESS points
// at it while the session lives; libsecret keeps its first bus for the whole process,
// so a program starts one session and shares it.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bm::testing {

class KeyringSession {
 public:
  // Unlocked with a login collection; or, with `can_store` false, a keyring that has no
  // collection at all, so it answers searches but refuses to store an item.
  explicit KeyringSession(bool can_store = true);  // throws when it does not come up within 20 s
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  const std::string& address() const { return m_address; }
  // Locks or unlocks the default collection through the Secret Service's own methods.
  void lock_default();
  void unlock_default();

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::string m_address;
  std::filesystem::path m_folder;
};

// The program's one session, started on first use.
KeyringSession& shared_keyring();

}  // namespace bm::testing
