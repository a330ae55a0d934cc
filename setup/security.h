// The security of the temporary folder: on the NT family only the user who runs the package
// (with SYSTEM and the Administrators) may reach into it.
#pragma once
#include <windows.h>
#include <stdint.h>

// The DACL's buffer: the header and three ACEs of at most 8 + 68 bytes each.
enum : uint32_t { PRIVATE_ACL_BYTES = 256 };

// Fills sd with a protected DACL (nothing is inherited from the folder above, which every user
// may write to), built in acl (PRIVATE_ACL_BYTES, DWORD-aligned), that gives full access to the
// current user, SYSTEM and the Administrators, passed on to every file and folder made inside.
// False where the system has no such security, and the default then applies: the Windows 95
// family, and NT 4, which lacks the calls for inheritance flags and protection.
bool private_security(SECURITY_DESCRIPTOR *sd, ACL *acl);
