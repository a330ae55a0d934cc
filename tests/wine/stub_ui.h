// What the stub shows, as the Win32 tests expect it: the control ids of its dialogs and its
// texts, each in this one place. Texts are in code page 1252, as the boxes show them. A message
// of the stub's table is named after its entry (MSG_NO_COMMAND is kNoCommand here, and
// MSG_RUN_FAILED, which takes the command, is run_failed()). The texts are written out rather
// than taken from the table, so that a changed table shows up as a failing test.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <string>

#include "stub/msgdata.h" // the control ids of the stub's dialogs
#include "ui/meter.h"     // the meter's messages

// The stub's control ids under the names the tests use.
enum : int {
  METER_ID = ID_METER,   // the progress meter
  STATUS_ID = ID_STATUS, // the status line
};

namespace harness {

// ---- control ids ------------------------------------------------------------------------------

enum : int {
  TEXT_ID = ID_TEXT,              // the main dialog's text (the package's dialog text)
  INFO_ID = ID_INFO,              // the Info button: only the main dialog has it
  ICON_ID = ID_ICON,              // the package icon of the main dialog
  PASSWORD_EDIT_ID = ID_PWD_EDIT, // the password dialog's edit field
};

// ---- fixed texts ------------------------------------------------------------------------------

inline const std::string kCaption = "Morvex Self-Extractor";
inline const std::string kPasswordCaption = kCaption + " - Kennwort";
inline const std::string kCredit = kCaption + "\nErstellt mit dem Morvex Paketgenerator.";
inline const std::string kHeaderMessage = "Morvex Self-Extractor-Dateikopf ung\xfc"
                                          "ltig. M\xf6"
                                          "gliche Ursache: Fehlerhafter Datentr\xe4"
                                          "ger oder Datei\xfc"
                                          "bertragungsfehler.";

// The main dialog's buttons.
inline const std::string kSetupLabel = "&Setup";
inline const std::string kCloseLabel = "Sch&lie\xdf"
                                       "en";
inline const std::string kInfoLabel = "&Info";
inline const std::string kInfoEllipsisLabel = "&Info...";
inline const std::string kFertigLabel = "&Fertig"; // MSG_FERTIG: Setup's label in wait mode
// MSG_SETUP: the caption of a package whose title is to be the caption but is empty.
inline const std::string kSetup = "Setup";

// The box of the sample setup program (examples/setup.cpp), which plays the setup command.
inline const std::string kSampleSetupCaption = "Morvex Beispiel-Setup";

// ---- messages of the table --------------------------------------------------------------------

inline const std::string kIncomplete =
    "This is an incomplete self-extractor;\nplease re-create the file and try again.";
inline std::string insert_disk(unsigned n) {
  return "Please insert disk " + std::to_string(n) + " in drive A:.";
}
inline std::string bad_label(unsigned n) {
  return "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
         "Insert disk number " +
         std::to_string(n) + ".";
}
inline const std::string kNoPassword = "Kein Kennwort angegeben";
inline const std::string kWrongPassword = "Falsches Kennwort angegeben";
inline const std::string kConfirmDone =
    "Sind Sie sicher, da\xdf das SETUP Programm beendet ist? Klicken Sie zum Beenden auf Ja, oder "
    "Abbrechen um weiterhin zu warten.";
inline const std::string kConfirmAbort = "Wenn Sie jetzt abbrechen, werden die tempor\xe4ren "
                                         "Dateien nicht gel\xf6scht.  Sind Sie sicher, da\xdf "
                                         "Sie jetzt abbrechen m\xf6"
                                         "chten?";
inline const std::string kNeedWin32 =
    "Windows 95, 98, oder NT ist notwendig, um 32-Bit selbstextrahierende Dateien zu erstellen";
inline const std::string kNoTempdir = "Konnte kein tempor\xe4res Verzeichnis erstellen, in das die "
                                      "Dateien extrahiert werden sollten.";
// The table's text has the typo "temoräre".
inline std::string still_active(const std::string &command) {
  return command + " ist immer noch aktiv; wenn Sie jetzt abbrechen werden temor\xe4re Dateien "
                   "nicht gel\xf6scht. Trotzdem abbrechen?";
}
inline const std::string kNoCommand = "Fehler: es wurde kein Folgekommando definiert.";
inline const std::string kAskCancel = "Unzip-Vorgang abbrechen ?";
inline std::string run_failed(const std::string &command) {
  return "Fehler beim Ausf\xfchren des Befehls " + command;
}
inline const std::string kChdirFailed = "Fehler beim Wechseln in das \"Unzip-Verzeichnis\"";
inline std::string cant_create_file(const std::string &path) {
  return "Ausgabe-Datei kann nicht erstellt werden: " + path;
}
inline const std::string kBadMethod = "Nicht unterst\xfctzte Kompressionsmethode";
inline std::string hex8(uint32_t v) {
  char buf[9];
  wsprintfA(buf, "%08lx", (unsigned long)v);
  return buf;
}
inline const std::string kBadCrcStart = "ZIP besch\xe4"
                                        "digt: Datei ";
inline std::string bad_crc(const std::string &path, uint32_t crc, uint32_t expected) {
  return kBadCrcStart + path +
         ": Fehlerhafte Pr\xfc"
         "fsumme " +
         hex8(crc) + " (sollte " + hex8(expected) +
         " sein). M\xf6gliche Ursache: Datei\xfc"
         "bertragungsfehler.";
}
inline const std::string kBadHeader = "Ung\xfcltiger ZIP-Dateikopf. M\xf6gliche Ursache: Datei\xfc"
                                      "bertragungsfehler.";
inline std::string cant_create_dir(const std::string &name) {
  return "Konnte " + name + " nicht erstellen - Unzip-Vorgang wird abgebrochen";
}
inline std::string decompressing(const std::string &name) {
  return "Dekomprimiere " + name;
}
inline std::string read_error(const std::string &path) {
  return "Fehler beim Lesen von " + path +
         ". M\xf6gliche Ursache: Fehlerhafter Datentr\xe4ger oder Datei\xfc"
         "bertragungsfehler.";
}
inline std::string write_error(const std::string &path) {
  return "Fehler beim Schreiben von " + path + ". M\xf6gliche Ursache: Datentr\xe4ger voll.";
}
inline const std::string kZipChanged = "ZIP ist besch\xe4"
                                       "digt oder wurde seit Erstellung der EXE Datei ver\xe4"
                                       "ndert";

} // namespace harness
