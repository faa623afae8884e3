// Test support: a private /dev/shm for the calling thread.
//
// Every process of a user that has the library loaded shares the user count
// in the shared-memory object /tarnel-usercount-<uid>, parallel test
// processes included. A test that must use that very name (to plant a
// hostile object there, or to move the count freely) first moves its thread
// into a mount namespace of its own with an empty tmpfs on /dev/shm. Only
// the calling thread (and processes it starts) sees the new /dev/shm.
#ifndef TARNEL_TESTS_SUPPORT_PRIVATE_SHM_H
#define TARNEL_TESTS_SUPPORT_PRIVATE_SHM_H

#include <sched.h>
#include <sys/mount.h>

namespace tarnel::testing {

// Returns false when the system does not permit it (it needs root, or the
// capability to administer mounts). On false the thread may already be in a
// new namespace that still shows the shared /dev/shm, so the caller must not
// go on to use the real name.
// `options` are the tmpfs mount options, a size limit among them if wanted.
inline bool EnterPrivateSharedMemory(const char* options = "mode=1777") {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Keep the new mounts from propagating back to the shared namespace.
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tarnel-private-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

}  // namespace tarnel::testing

#endif  // TARNEL_TESTS_SUPPORT_PRIVATE_SHM_H
