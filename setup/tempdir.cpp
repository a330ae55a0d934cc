#include "setup/tempdir.h"

#include "archive/output.h"
#include "setup/cleanup.h"
#include "setup/security.h"
#include "stub/messages.h"
#include "stub/msgdata.h"

char g_temp_path[PATH_SIZE];
bool g_temp_made;
bool g_no_cleanup;

enum : uint32_t {
  WINDIR_SIZE = 250,   // the Windows folder for the "\TEMP" fallback: at most 249 characters
  PROBE_LAST = 0x3E7,  // probe names MVSE1.tmp .. MVSE3e7.tmp
  PROBE_NAME_MAX = 12, // "\MVSE3e7.tmp"
  // A base folder is usable only when the probe name fits behind it and a member path still
  // has this much room below the folder made from it.
  MEMBER_ROOM = 32,
  BASE_MAX = OUTPATH_SIZE - 1 - PROBE_NAME_MAX - 1 - MEMBER_ROOM,
  NUMBERED_LAST = 99, // MVT00000 .. MVT00099
  NUMBERED_NAME = 8,  // "MVT%05u"
};

static uint32_t length(const char *s) {
  uint32_t n = 0;
  while (s[n])
    ++n;
  return n;
}

// The Windows folder's TEMP, made if it is missing (whether that works is not looked at).
static void windows_fallback() {
  UINT n = GetWindowsDirectoryA(g_temp_path, WINDIR_SIZE);
  if (n >= WINDIR_SIZE)
    n = 0;
  const char *suffix = msg(MSG_TEMP_SUFFIX);
  uint32_t i = 0;
  for (; suffix[i] && n + i < PATH_SIZE - 1; ++i)
    g_temp_path[n + i] = suffix[i];
  g_temp_path[n + i] = 0;
  create_folder(g_temp_path);
}

static void unusable_base() {
  g_no_cleanup = true;
  windows_fallback();
}

static void read_variable(const char *name) {
  DWORD n = GetEnvironmentVariableA(name, g_temp_path, PATH_SIZE);
  if (n == 0 || n >= PATH_SIZE)
    g_temp_path[0] = 0; // a value that does not fit counts as not set
}

void choose_temp_folder() {
  g_temp_path[0] = 0;
  read_variable("TMP");
  if (!g_temp_path[0])
    read_variable("TEMP");
  if (!g_temp_path[0])
    windows_fallback();
  trim_trailing_backslash(g_temp_path);
  if (length(g_temp_path) > BASE_MAX) {
    unusable_base();
    return;
  }

  char probe[PATH_SIZE];
  for (uint32_t n = 1; n <= PROBE_LAST; ++n) {
    wsprintfA(probe, "%s\\MVSE%x.tmp", g_temp_path, n);
    // Only a name that nothing holds is free: the probe is created new or not at all, so a file,
    // folder or link planted under the name (by anyone who may write to the base folder) is never
    // opened, followed or emptied.
    HANDLE h =
        CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      continue;
    CloseHandle(h);
    uint32_t i = 0;
    do
      g_temp_path[i] = probe[i];
    while (probe[i++]);
    if (delete_file(g_temp_path) != 0)
      unusable_base();
    return;
  }
  unusable_base();
}

static bool make_temp_folder() {
  // Only the user may write into the folder: nobody can plant a link there for the extraction
  // or the setup command to follow.
  SECURITY_DESCRIPTOR sd;
  union {
    ACL acl;
    uint8_t bytes[PRIVATE_ACL_BYTES];
  } acl;
  SECURITY_ATTRIBUTES sa = {sizeof sa, private_security(&sd, &acl.acl) ? &sd : nullptr, FALSE};
  if (CreateDirectoryA(g_temp_path, &sa))
    return true;
  UINT n = GetWindowsDirectoryA(g_temp_path, PATH_SIZE);
  if (n == 0 || n + 1 + NUMBERED_NAME >= PATH_SIZE) {
    g_temp_path[0] = 0;
    return false;
  }
  g_temp_path[n++] = '\\';
  for (UINT i = 0; i <= NUMBERED_LAST + 1; ++i) {
    wsprintfA(g_temp_path + n, "MVT%05u", i);
    if (i <= NUMBERED_LAST && CreateDirectoryA(g_temp_path, &sa))
      return true;
  }
  return false;
}

bool create_temp_folder() {
  return g_temp_made = make_temp_folder();
}
