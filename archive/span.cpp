// Diskette sets: every diskette carries one volume file of the archive and is recognised by its
// volume label ("PKBACK# 001", ...). All diskettes go into the drive the stub was started from.
#include "archive/span.h"

#include <windows.h>

#include "archive/input.h"
#include "archive/label.h"
#include "archive/output.h"
#include "stub/host.h"
#include "stub/messages.h"
#include "stub/msgdata.h"

uint16_t g_disk = 1;

// The diskette number from the label of the volume in drive root ("A:"), or -1.
static int16_t drive_label_number(const char *root) {
  // The volume call wants the root folder, "A:\".
  char folder[4] = {root[0], root[1], '\\', 0};
  char label[LABEL_SIZE];
  if (!GetVolumeInformationA(folder, label, LABEL_SIZE, nullptr, nullptr, nullptr, nullptr, 0))
    return -1;
  label[LABEL_SIZE - 1] = 0;
  return label_number(label);
}

// The module path with its extension replaced by ext (".EXE" or ".ZIP"). A file name without an
// extension gets ext appended (a dot in a folder name does not count). A result that would not
// fit is refused as a damaged package rather than cut.
static void volume_path(char *out, const char *ext) {
  uint32_t end = 0, dot = 0;
  bool has_dot = false;
  for (; g_module_path[end]; ++end) {
    char c = g_module_path[end];
    if (c == '.') {
      dot = end;
      has_dot = true;
    } else if (c == '\\' || c == '/' || c == ':') {
      has_dot = false;
    }
  }
  if (!has_dot)
    dot = end;
  if (dot + 4 >= PATH_SIZE)
    header_error();
  for (uint32_t i = 0; i < dot; ++i)
    out[i] = g_module_path[i];
  for (uint32_t i = 0; i < 4; ++i)
    out[dot + i] = ext[i];
  out[dot + 4] = 0;
}

void request_disk(uint16_t wanted, bool stub_volumes) {
  // The user may give up at any of the questions: a member's file keeps what it has so far.
  output_flush();
  if (g_package != HFILE_ERROR) {
    _lclose(g_package);
    g_package = HFILE_ERROR;
  }
  package_drop();
  char root[3] = {g_module_path[0], ':', 0};
  for (;;) {
    int16_t number = drive_label_number(root);
    if (number == -1) {
      int answer = message_box(format_message(MSG_BAD_LABEL, (int)wanted),
                               MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
      if (answer == IDRETRY)
        continue;
      if (answer != IDIGNORE)
        abandon();
      number = (int16_t)wanted;
    }
    g_disk = (uint16_t)number;
    if (g_disk == wanted)
      break;
    const char *text = wanted ? format_message(MSG_INSERT_DISK, (int)wanted, root)
                              : format_message(MSG_INSERT_LAST, root);
    if (!confirm(text))
      abandon();
  }
  char path[PATH_SIZE];
  volume_path(path, stub_volumes ? ".EXE" : ".ZIP");
  g_package = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
  if (g_package == HFILE_ERROR)
    header_error();
}
