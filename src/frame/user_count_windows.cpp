// The user count in a named file mapping of the user's own.
//
// A section made by CreateFileMapping starts as zeros and disappears with its
// last handle, however the processes holding it end, so the kernel itself
// keeps the count's lifetime: no lock and no layout step are needed. Attach
// runs while the loader lock is held (the library's load runs from
// DllMain), so it does only a few calls into the kernel and never waits.
//
// The name carries the user's SID, so two users of one session (runas) do
// not meet; a mapping that another principal made under the name is
// refused, since its owner could read or change the count at will.

#include <windows.h>

#include <cstdio>
#include <type_traits>

#include "frame/user_count.h"

namespace tarnel::frame {

struct UserCount::Segment {
  std::atomic<uint16_t> count;
};

namespace {

// The section is one page whatever is asked; the count lies at its start.
constexpr DWORD kSectionSize = 4096;

// 32-bit and 64-bit processes update the same two bytes with the same
// interlocked instruction.
static_assert(std::atomic<uint16_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint16_t>) == sizeof(uint16_t));

// A TOKEN_USER with room for the largest SID.
struct TokenUserBuffer {
  alignas(TOKEN_USER) BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid() { return reinterpret_cast<TOKEN_USER*>(bytes)->User.Sid; }
};

// The SID of the process's user, or false.
bool ProcessUser(TokenUserBuffer& buffer) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD needed = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer.bytes, sizeof buffer.bytes, &needed);
  CloseHandle(token);
  return ok && IsValidSid(buffer.sid());
}

// The SID in its "S-1-5-21-..." form.
std::string SidText(PSID sid) {
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
  unsigned long long authority_value = 0;
  for (BYTE b : authority->Value) authority_value = authority_value << 8 | b;
  char part[24];
  std::snprintf(part, sizeof part, "S-1-%llu", authority_value);
  std::string text = part;
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  for (UCHAR i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, "-%lu", static_cast<unsigned long>(*GetSidSubAuthority(sid, i)));
    text += part;
  }
  return text;
}

// An ACL of one entry that grants `user` every right on the section.
struct UserOnlyAcl {
  alignas(ACL) BYTE bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  PACL acl() { return reinterpret_cast<PACL>(bytes); }
};

bool MakeUserOnly(PSID user, UserOnlyAcl& acl, SECURITY_DESCRIPTOR& descriptor) {
  return InitializeAcl(acl.acl(), sizeof acl.bytes, ACL_REVISION) &&
         AddAccessAllowedAce(acl.acl(), ACL_REVISION, SECTION_ALL_ACCESS, user) &&
         InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorOwner(&descriptor, user, FALSE) &&
         SetSecurityDescriptorDacl(&descriptor, TRUE, acl.acl(), FALSE);
}

// Whether the section behind `mapping` is owned by `user` and grants
// nobody else anything: every entry that allows access names the user, and
// there is a DACL (a null one would admit everybody).
bool OwnedByUserAlone(HANDLE mapping, PSID user) {
  alignas(SECURITY_DESCRIPTOR) BYTE buffer[1024];
  DWORD needed = 0;
  if (!GetKernelObjectSecurity(mapping, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer,
                               sizeof buffer, &needed)) {
    return false;  // also when the descriptor is larger than any this library makes
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(buffer, &owner, &defaulted) || owner == nullptr || !EqualSid(owner, user)) {
    return false;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(buffer, &present, &dacl, &defaulted) || !present || dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (!EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user)) return false;
  }
  return true;
}

}  // namespace

UserCountScope UserCount::Attach(const std::string& name) {
  static_assert(std::is_standard_layout_v<Segment>);
  Detach();
  TokenUserBuffer user;
  if (name.empty() || !ProcessUser(user)) return scope();
  UserOnlyAcl acl;
  SECURITY_DESCRIPTOR descriptor;
  if (!MakeUserOnly(user.sid(), acl, descriptor)) return scope();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  // Opens the existing section of that name when there is one; a section
  // that denies the user, or another kind of object, fails here.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kSectionSize,
                                      name.c_str());
  if (mapping == nullptr) return scope();
  // A section this call made has the descriptor above; one it found is
  // looked at, and the same test passes for both.
  if (!OwnedByUserAlone(mapping, user.sid())) {
    CloseHandle(mapping);
    return scope();
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Segment));
  if (view == nullptr) {
    CloseHandle(mapping);
    return scope();
  }
  hold_ = reinterpret_cast<intptr_t>(mapping);
  shared_ = static_cast<Segment*>(view);
  return scope();
}

void UserCount::Detach() {
  if (shared_ != nullptr) {
    UnmapViewOfFile(shared_);
    shared_ = nullptr;
  }
  if (hold_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(hold_));
    hold_ = -1;
  }
  local_.store(0);
}

int16_t UserCount::Add(int16_t change) { return AddWrapping(shared_ != nullptr ? shared_->count : local_, change); }

std::string UserCountName() {
  TokenUserBuffer user;
  if (!ProcessUser(user)) return {};
  return "Local\\tarnel-usercount-" + SidText(user.sid());
}

}  // namespace tarnel::frame
