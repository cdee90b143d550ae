/*
 * Answers who owns a file and who else may write it, by comparing the security identifiers in its
 * descriptor with the process's own, and builds the attributes for files that only their maker and
 * the Administrators may open. Identifiers are compared whole; only the results are reduced to
 * numbers.
 */
#include "platform/windows_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "base/run_error.h"
#include "platform/windows_errors.h"

namespace usermaint {

namespace {

// The process's user's security identifier, copied out of its token; empty when unknown.
std::vector<BYTE> TokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // Asks for the size only: the call fails without a buffer but sets `size`, which stays 0 if even
  // that is unknown. The leading :: picks the system's constant over this function of the same
  // name.
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  const bool got = size && GetTokenInformation(token, ::TokenUser, info.data(), size, &size);
  CloseHandle(token);
  if (!got) return {};
  // The identifier lies inside `info`, so it is copied out before that buffer goes.
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

// The last part of S-1-5-21-1-2-3-1001 is 1001; an identifier without parts gives 0.
uint32_t LastPart(PSID sid) {
  const UCHAR parts = *GetSidSubAuthorityCount(sid);
  return parts ? *GetSidSubAuthority(sid, parts - 1u) : 0;
}

// The Administrators group or the system's own account.
bool MachineOwner(PSID sid) {
  return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid);
}

// Rights that let a user change the file's bytes, or who may.
constexpr ACCESS_MASK kWriting =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

// Whether the access list lets a user other than `owner`, `me` and the machine's own write.
bool OthersMayWrite(const ACL* dacl, PSID owner, PSID me) {
  if (!dacl) return true;  // no access list: everybody may do anything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // An entry that cannot be read counts as one that lets others write.
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Inherit-only entries govern children, not this object. Deny entries are not weighed either,
    // so an allowing entry still counts when a denying one precedes it.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID who = const_cast<DWORD*>(&allowed->SidStart);
    if (!(allowed->Mask & kWriting) || EqualSid(who, owner) || (me && EqualSid(who, me)) ||
        MachineOwner(who))
      continue;
    return true;
  }
  return false;
}

}  // namespace

uint32_t CurrentUserNumber() {
  std::vector<BYTE> me = TokenUser();
  return me.empty() ? 0 : LastPart(me.data());
}

FileOwnership OwnershipOf(HANDLE h, const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD e =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (e != ERROR_SUCCESS) throw RunError(ErrorNumberForWindowsError(WindowsFileOp::kRead, e), path);
  // `owner` and `dacl` point into the descriptor, so it has to live until the function returns.
  std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
  std::vector<BYTE> me = TokenUser();
  PSID mine = me.empty() ? nullptr : me.data();
  const uint32_t my_number = mine ? LastPart(mine) : 0;
  FileOwnership ownership;
  if (!owner) {
    ownership.user = UINT32_MAX;  // owned by nobody: as another user's
  } else if (MachineOwner(owner)) {
    ownership.user = 0;
  } else if (mine && EqualSid(owner, mine)) {
    ownership.user = my_number;
  } else {
    const uint32_t number = LastPart(owner);
    // Last parts can coincide between a machine's users and a domain's. If another owner also ends
    // in 1001 while the process's user is 1001, UINT32_MAX keeps that file from looking like the
    // user's own; 0 is kept for the machine's owners.
    ownership.user = number == 0 || number == my_number ? UINT32_MAX : number;
  }
  // Testing the owner first also keeps a null identifier from reaching EqualSid.
  ownership.others_may_write = !owner || OthersMayWrite(dacl, owner, mine);
  return ownership;
}

MakersOnly::MakersOnly() {
  std::vector<BYTE> me = TokenUser();
  wchar_t* text = nullptr;
  // On failure here or below, attributes_ is left untouched.
  if (me.empty() || !ConvertSidToStringSidW(me.data(), &text)) return;
  // Full access for the user and the Administrators group, protected from inheritance.
  const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(text) + L")(A;;FA;;;BA)";
  // The text is already copied into `sddl`, and the system's buffer is the caller's to free.
  LocalFree(text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor;
  attributes_.bInheritHandle = FALSE;
}

MakersOnly::~MakersOnly() {
  // The conversion call allocated the descriptor, and LocalFree is its matching release.
  if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
}

}  // namespace usermaint
