// The stub's own fixed texts, kept apart from the message table, in code page 1252.
#pragma once

extern const char g_caption[];             // caption of every message box
extern const char g_header_message[];      // damaged package, reported by the header error
extern const char g_no_memory_resources[]; // no buffer for the password dialog template
extern const char g_no_memory[];           // no memory for a decoding table
extern const char g_credit_text[];         // shown by the main dialog's Info button

// ZIP signatures, kept as the letter "P" and, elsewhere, its 3-byte tails, so that the stub image
// never holds a whole signature. The signature set-up joins them at run time. g_sig_p is a
// writable variable: it lives in another section than the tails and cannot be folded into them.
extern char g_sig_p;
enum : unsigned {
  SIG_LOCAL = 0,   // local header
  SIG_CENTRAL = 1, // central directory header
  SIG_END = 2,     // end of central directory record
  SIG_PK00 = 3,    // "PK00" marker
  SIG_SPAN = 4,    // spanning marker
  SIG_COUNT = 5,
};
extern const char g_sig_tails[SIG_COUNT][4]; // each a NUL-terminated 3-byte tail
