#include "setup/security.h"

// The entries of ADVAPI32 that build the folder's security, resolved at run time: the Windows 95
// family has no such security (and lacks some of them), NT 4 lacks the last two. Names and
// slots in the same order.
static const char kSecurityEntries[] = "OpenProcessToken\0"
                                       "GetTokenInformation\0"
                                       "InitializeAcl\0"
                                       "InitializeSecurityDescriptor\0"
                                       "SetSecurityDescriptorDacl\0"
                                       "AddAccessAllowedAceEx\0"
                                       "SetSecurityDescriptorControl\0";
struct SecurityApi {
  BOOL(WINAPI *open_process_token)(HANDLE, DWORD, HANDLE *);
  BOOL(WINAPI *get_token_information)(HANDLE, TOKEN_INFORMATION_CLASS, void *, DWORD, DWORD *);
  BOOL(WINAPI *initialize_acl)(ACL *, DWORD, DWORD);
  BOOL(WINAPI *initialize_security_descriptor)(SECURITY_DESCRIPTOR *, DWORD);
  BOOL(WINAPI *set_security_descriptor_dacl)(SECURITY_DESCRIPTOR *, BOOL, ACL *, BOOL);
  BOOL(WINAPI *add_access_allowed_ace_ex)(ACL *, DWORD, DWORD, DWORD, const void *);
  BOOL(WINAPI *set_security_descriptor_control)(SECURITY_DESCRIPTOR *, WORD, WORD);
};

// Well-known SIDs in their fixed binary form: revision 1, the number of sub-authorities, the
// NT authority (5), then the sub-authorities as 32-bit numbers.
static const uint8_t kSystemSid[] = {1,  1, 0, 0, 0, 0, 0, 5,           // S-1-5-
                                     18, 0, 0, 0};                      // 18: SYSTEM
static const uint8_t kAdministratorsSid[] = {1,    2, 0, 0, 0, 0, 0, 5, // S-1-5-
                                             32,   0, 0, 0,             // 32: built-in
                                             0x20, 2, 0, 0};            // 544: Administrators

enum : uint32_t { USER_BYTES = 128 }; // TOKEN_USER and a SID of at most 68 bytes

bool private_security(SECURITY_DESCRIPTOR *sd, ACL *acl) {
  // ADVAPI32 by its full path: never a copy that lies beside the package.
  char lib[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(lib, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return false;
  lstrcpyA(lib + n, "\\ADVAPI32.DLL");
  HMODULE advapi = LoadLibraryA(lib);
  if (!advapi)
    return false;
  SecurityApi api;
  FARPROC *slot = (FARPROC *)&api;
  for (const char *name = kSecurityEntries; *name; name += lstrlenA(name) + 1)
    if (!(*slot++ = GetProcAddress(advapi, name)))
      return false;

  // (HANDLE)-1 is the pseudo handle of the own process that GetCurrentProcess returns.
  HANDLE token;
  if (!api.open_process_token((HANDLE)-1, TOKEN_QUERY, &token))
    return false;
  union {
    TOKEN_USER user;
    uint8_t bytes[USER_BYTES];
  } user;
  DWORD size;
  BOOL ok = api.get_token_information(token, TokenUser, &user, sizeof user, &size);
  CloseHandle(token);
  const void *sids[] = {user.user.User.Sid, kSystemSid, kAdministratorsSid};
  if (!ok || !api.initialize_acl(acl, PRIVATE_ACL_BYTES, ACL_REVISION))
    return false;
  for (const void *sid : sids)
    if (!api.add_access_allowed_ace_ex(
            acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid))
      return false;
  return api.initialize_security_descriptor(sd, SECURITY_DESCRIPTOR_REVISION) &&
         api.set_security_descriptor_dacl(sd, TRUE, acl, FALSE) &&
         api.set_security_descriptor_control(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}
