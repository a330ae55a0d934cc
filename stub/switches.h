// The command line: the program name split off at the entry, the -info option and the switch
// words AUTO, NOAUTO, WAIT and QUIET.
#pragma once

// Returns the tail behind the program name. A name that starts with a double quote ends at the
// next double quote, any other at the next blank; the search starts at the second character.
// The tail begins right after that quote or blank (nothing else is skipped), or is empty (the
// terminating NUL of cmdline) when the line ends first. The tail always lies inside cmdline.
const char *split_program_name(const char *cmdline);

// True when "-info" (case-sensitive) occurs anywhere in the tail.
bool has_info_option(const char *tail);

// Examines the first '-' or '/' of the tail only. The text behind it is upper-cased in place up
// to its first blank (bit 5 of every character cleared) and compared as a prefix with w_wait
// (switches wait mode on), then w_noauto (auto mode off), then w_auto (auto mode on). A text
// shorter than the shortest word, or anything else, changes nothing.
void parse_switches(char *tail, bool *wait_mode, bool *auto_mode, const char *w_auto,
                    const char *w_wait, const char *w_noauto);

// True when the text behind the tail's first '-' or '/' begins with word (upper case), compared
// without regard to case (bit 5 of every character cleared, as parse_switches compares). The tail
// is left as it is: this runs at the very start, before the -info option is looked for.
bool quiet_switch(const char *tail, const char *word);
