#include "archive/password.h"

#include "archive/input.h"
#include "archive/walk.h"
#include "archive/zcrypt.h"

enum : uint32_t { ENC_HEADER_SIZE = 12 };

char *g_password;

bool password_check() {
  if (!g_password)
    return false;
  // A compressed size that cannot even hold the encryption header is a damaged member: reading
  // on would take the next record's bytes for member data.
  if (g_run.remaining < ENC_HEADER_SIZE)
    read_error();
  uint8_t header[ENC_HEADER_SIZE + 1];
  if (package_read(header, ENC_HEADER_SIZE) != ENC_HEADER_SIZE)
    read_error();
  g_run.remaining -= ENC_HEADER_SIZE;
  keys_init(g_password);
  decrypt_piece(header, ENC_HEADER_SIZE);
  // The keys stay as they are: the member's data is decrypted on from here by the input refill.
  uint8_t check =
      g_run.data_descriptor ? (uint8_t)(g_run.lh.time >> 8) : (uint8_t)(g_run.lh.crc >> 24);
  return header[ENC_HEADER_SIZE - 1] == check;
}
