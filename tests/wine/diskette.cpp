#include "tests/wine/diskette.h"

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tests/wine/bench.h"
#include "tests/wine/links.h"

namespace diskette {
namespace {

// The mount manager's request that (re)defines a drive letter as a Unix folder: the record
// below, followed by the NUL-terminated Unix path of the folder at mount_point_offset.
const DWORD kDefineUnixDrive =
    CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

struct UnixDrive {
  ULONG size;
  ULONG type;
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset;
  USHORT device_offset;
  USHORT label_offset;
};
static_assert(sizeof(UnixDrive) == 32, "the mount manager expects a 32-byte record");
static_assert(offsetof(UnixDrive, letter) == 24, "letter follows the 64-bit device number");

std::string file_label(const std::string &folder) {
  std::string text;
  if (!bench::read_file(bench::join(folder, ".windows-label"), &text))
    return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool define_drive(const std::string &folder) {
  std::string mount_point = links::unix_path(folder);
  if (mount_point.empty())
    return false;
  std::vector<char> request(sizeof(UnixDrive) + mount_point.size() + 1, 0);
  UnixDrive *drive = (UnixDrive *)request.data();
  drive->size = (ULONG)request.size();
  drive->type = DRIVE_REMOVABLE;
  drive->letter = L'a';
  drive->mount_point_offset = (USHORT)sizeof(UnixDrive);
  memcpy(request.data() + sizeof(UnixDrive), mount_point.c_str(), mount_point.size());

  HANDLE manager =
      CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE)
    return false;
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, request.data(), (DWORD)request.size(),
                            nullptr, 0, &returned, nullptr);
  CloseHandle(manager);
  return ok != FALSE;
}

} // namespace

bool label(std::string *text) {
  char buf[64] = {};
  if (!GetVolumeInformationA("A:\\", buf, sizeof buf, nullptr, nullptr, nullptr, nullptr, 0))
    return false;
  *text = buf;
  return true;
}

bool insert(const std::string &folder) {
  if (!define_drive(folder))
    return false;
  std::string seen;
  return label(&seen) && seen == file_label(folder);
}

bool eject() {
  std::string empty = bench::join(bench::work_root(), "diskette");
  CreateDirectoryA(empty.c_str(), nullptr);
  return insert(empty);
}

bool set_label(const std::string &folder, const std::string &text, bool remove) {
  std::string path = bench::join(folder, ".windows-label");
  if (remove)
    return DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  return bench::write_file(path, text);
}

} // namespace diskette
