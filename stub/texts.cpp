// The stub's own fixed texts. They are code page 1252 bytes; every non-ASCII byte is a \x escape
// that ends its literal, so that no following letter is read as a further hex digit.
#include "stub/texts.h"

const char g_caption[] = "Morvex Self-Extractor";

const char g_header_message[] = "Morvex Self-Extractor-Dateikopf ung\xfc"
                                "ltig. M\xf6"
                                "gliche Ursache: Fehlerhafter Datentr\xe4"
                                "ger oder Datei\xfc"
                                "bertragungsfehler.";

const char g_no_memory_resources[] = "no memory for resources";

const char g_no_memory[] = "Nicht gen\xfc"
                           "gend Speicher";

const char g_credit_text[] = "Morvex Self-Extractor\n"
                             "Erstellt mit dem Morvex Paketgenerator.";

char g_sig_p = 'P';

const char g_sig_tails[SIG_COUNT][4] = {
    {'K', 3, 4, 0}, {'K', 1, 2, 0}, {'K', 5, 6, 0}, {'K', '0', '0', 0}, {'K', 7, 8, 0},
};
