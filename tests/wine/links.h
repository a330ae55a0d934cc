// Links and devices for the Win32 tests, made the way another user of the machine makes them: on
// the Unix side of the bench, which a test reaches through Wine (real symbolic links made with
// ln -s, and Wine's own mappings of DOS devices to Unix files).
//
// Under Wine 8 a Unix symbolic link to a folder shows as a folder with
// FILE_ATTRIBUTE_REPARSE_POINT (0x410); one to a file shows as a plain file (0x20); one whose
// target is missing does not show at all.
#pragma once
#include <string>
#include <vector>

namespace links {

// The Unix path of a Windows path, through Wine's own conversion; "" when there is none.
std::string unix_path(const std::string &windows_path);
// Runs a Unix program (found on PATH) with these arguments and waits for it: true when it ends
// with exit code 0.
bool run(const std::vector<std::string> &argv);
// Removes a link itself (never what it points at), or a file.
bool remove(const std::string &windows_path);

// A symbolic link at `link` pointing at `target` (both Windows paths; the target need not
// exist), replacing whatever link was there. The link goes again when the object goes: declare
// it after the Workspace it lies in.
class Symlink {
public:
  Symlink(const std::string &target, const std::string &link);
  ~Symlink();
  Symlink(const Symlink &) = delete;
  Symlink &operator=(const Symlink &) = delete;
  explicit operator bool() const { return made_; }

private:
  std::string link_;
  bool made_ = false;
};

// Points Wine's DOS device `device` ("com1", "lpt2", ...) at a file while the object lives; the
// mapping the prefix had is put back afterwards. Programs started after the change see it.
class DeviceMapping {
public:
  DeviceMapping(const std::string &device, const std::string &target_file);
  ~DeviceMapping();
  DeviceMapping(const DeviceMapping &) = delete;
  DeviceMapping &operator=(const DeviceMapping &) = delete;
  explicit operator bool() const { return made_; }

private:
  std::string mapping_; // the Unix path of the device's entry in the prefix's dosdevices
  bool made_ = false;
};

} // namespace links
