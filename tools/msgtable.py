#!/usr/bin/env python3
"""Builds the stub's compressed message table and dialog templates.

Usage: msgtable.py MESSAGES_TXT OUTPUT_CPP

Reads the texts of entries 0..59 from MESSAGES_TXT (UTF-8, "number<TAB>text" per line, \\n for a
line feed, \\\\ for a backslash), converts them to code page 850 and lays them out NUL-terminated in
entry order. The main dialog template follows the texts as entry 60, on a DWORD boundary (the
last text gets up to 3 further NULs for that). The whole block is compressed
as one raw DEFLATE stream; the password dialog template is compressed as a second stream. The
output is a C++ source that defines what stub/msgdata.h declares and asserts that every size,
entry number and control id stub/msgdata.h gives matches what this tool built: a change on one
side alone fails the build with the value to set.

Dialog templates use the platform's DLGTEMPLATE layout:
  header   DWORD style, DWORD extended style, WORD item count, WORD x, y, cx, cy
           then menu, window class and caption (each a WORD 0, a 0xFFFF + ordinal pair or a
           UTF-16LE string with a NUL), then with DS_SETFONT a WORD point size and the font name
  items    each starts on a DWORD boundary (measured from the start of the template):
           DWORD style, DWORD extended style, WORD x, y, cx, cy, WORD id, then the class
           (0xFFFF + ordinal, or a string), the text (string, or 0xFFFF + ordinal) and a WORD
           count of creation data bytes (0 here)
The bytes between the end of an item and the next DWORD boundary are zero. Both templates end
with zero fill up to their stated size: the main template's last item ends at byte 298, so its
8 padding bytes are 298..305 (2 of them would align a further item); the password template's last
item ends on a DWORD boundary at byte 440, followed by 6 zero bytes. The platform reads nothing
behind the last item, so this fill only fixes the sizes the loader works with.

The stub image must not hold a ZIP signature or the parameter block's signature as consecutive
bytes. The compressed streams are checked for them, also for a partial signature at either end
that a neighbouring object could complete. Should level 9 produce one, other levels, memory
levels and strategies are tried in a fixed order until one is clean, so the output is the same on
every run with the same zlib.
"""

import os
import re
import struct
import sys
import zlib

ENTRY_COUNT = 60  # texts 0..59; entry 60 is the main dialog template
LOADED_SIZE = 6231  # the loader's buffer; its last two bytes are guard bytes
GUARD_OFFSET = LOADED_SIZE - 2
MAIN_TEMPLATE_SIZE = 306
PWD_TEMPLATE_SIZE = 446
PWD_BUFFER_SIZE = 600
MAIN_TEMPLATE_COPY = 1024  # the start-up sequence copies this much from entry 60

FORBIDDEN = (
    b"PK\x03\x04",
    b"PK\x01\x02",
    b"PK\x05\x06",
    b"PK00",
    b"PK\x07\x08",
    b"QVB\x01sfx\x02",
)

# Window and control styles.
WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_BORDER = 0x00800000
WS_SYSMENU = 0x00080000
WS_GROUP = 0x00020000
WS_TABSTOP = 0x00010000
DS_MODALFRAME = 0x80
DS_SETFONT = 0x40
DS_3DLOOK = 0x04
BS_PUSHBUTTON = 0x0
BS_DEFPUSHBUTTON = 0x1
SS_LEFT = 0x0
SS_ICON = 0x3
SS_RIGHT = 0x2
SS_NOPREFIX = 0x80
ES_PASSWORD = 0x20
ES_AUTOHSCROLL = 0x80

CLASS_BUTTON = 0x0080
CLASS_EDIT = 0x0081
CLASS_STATIC = 0x0082

DIALOG_STYLE = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK
CHILD = WS_CHILD | WS_VISIBLE
FONT = (8, "MS Sans Serif")

# (name, id, class, style, x, y, cx, cy, text); an int text is a resource ordinal. The name is the
# constant stub/msgdata.h gives the id (None for the system's IDOK and IDCANCEL); the generated
# source asserts that the two agree.
MAIN_ITEMS = [
    ("ID_ICON", 120, CLASS_STATIC, SS_ICON | CHILD, 6, 6, 20, 20, 120),
    (None, 1, CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP | CHILD, 215, 6, 50, 14, "&Setup"),
    (None, 2, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP | CHILD, 215, 26, 50, 14, "Sch&ließen"),
    ("ID_INFO", 112, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP | CHILD, 215, 46, 50, 14, "&Info"),
    ("ID_TEXT", 101, CLASS_STATIC, SS_LEFT | SS_NOPREFIX | WS_GROUP | CHILD, 30, 6, 180, 40, ""),
    ("ID_STATUS", 109, CLASS_STATIC, SS_RIGHT | SS_NOPREFIX | CHILD, 30, 50, 180, 8, ""),
    # Class names match without regard to case: this finds the registered "Meter" class.
    ("ID_METER", 201, "meter", WS_BORDER | CHILD, 6, 48, 203, 12, ""),
]

PWD_CAPTION = "Morvex Self-Extractor - Kennwort"
PWD_ITEMS = [
    ("ID_PWD_TEXT", 401, CLASS_STATIC, SS_LEFT | WS_GROUP | CHILD, 6, 6, 174, 24,
     "Diese selbstextrahierende Zip-Datei ist kennwortgeschützt.\n\n"
     "Bitte geben Sie das &Kennwort ein:"),
    ("ID_PWD_EDIT", 402, CLASS_EDIT, ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | CHILD,
     6, 38, 174, 12, ""),
    (None, 1, CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP | CHILD, 35, 56, 50, 14, "OK"),
    (None, 2, CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP | CHILD, 101, 56, 50, 14, "Abbrechen"),
]


class BuildError(Exception):
    pass


# ---- texts ------------------------------------------------------------------------------------


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1] if i + 1 < len(text) else ""
        if nxt == "n":
            out.append("\n")
        elif nxt == "\\":
            out.append("\\")
        else:
            raise BuildError(f"{where}: unknown escape '\\{nxt}' (only \\n and \\\\ exist)")
        i += 2
    return "".join(out)


def read_messages(path):
    texts = {}
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            where = f"{path}:{lineno}"
            if not line or line.startswith("#"):
                continue
            m = re.fullmatch(r"(\d+)(?:\t(.*))?", line, re.S)
            if not m:
                raise BuildError(f"{where}: expected 'number<TAB>text' or a bare number")
            num = int(m.group(1))
            if num >= ENTRY_COUNT:
                raise BuildError(f"{where}: entry {num} out of range 0..{ENTRY_COUNT - 1}")
            if num != len(texts):
                raise BuildError(f"{where}: entry {num} where entry {len(texts)} is due")
            text = unescape(m.group(2) or "", where)
            if "\0" in text:
                raise BuildError(f"{where}: NUL inside a text")
            texts[num] = text
    if len(texts) != ENTRY_COUNT:
        raise BuildError(f"{path}: {len(texts)} entries, {ENTRY_COUNT} expected")
    return [texts[i] for i in range(ENTRY_COUNT)]


def to_oem(text, num):
    # The stub converts the texts from code page 850 to 1252 at load time; a character that
    # code page 1252 lacks would turn into something else there.
    try:
        text.encode("cp1252")
        return text.encode("cp850")
    except UnicodeEncodeError as e:
        raise BuildError(f"entry {num}: {text[e.start]!r} is not in code pages 850 and 1252")


# ---- dialog templates -------------------------------------------------------------------------


def utf16z(s):
    return s.encode("utf-16-le") + b"\0\0"


def sz_or_ordinal(v):
    if isinstance(v, int):
        return struct.pack("<HH", 0xFFFF, v)
    return utf16z(v)


def align4(buf):
    buf.extend(b"\0" * (-len(buf) % 4))


def dialog_template(x, y, cx, cy, caption, items, size):
    buf = bytearray()
    buf += struct.pack("<IIHhhhh", DIALOG_STYLE, 0, len(items), x, y, cx, cy)
    buf += b"\0\0"  # no menu
    buf += b"\0\0"  # standard dialog class
    buf += utf16z(caption)
    buf += struct.pack("<H", FONT[0]) + utf16z(FONT[1])
    for _, ident, cls, style, ix, iy, icx, icy, text in items:
        align4(buf)
        buf += struct.pack("<IIhhhhH", style, 0, ix, iy, icx, icy, ident)
        buf += sz_or_ordinal(cls)
        buf += sz_or_ordinal(text)
        buf += b"\0\0"  # no creation data
    if len(buf) > size:
        raise BuildError(f"dialog template needs {len(buf)} bytes, more than {size}")
    return bytes(buf) + b"\0" * (size - len(buf))


def main_template():
    return dialog_template(90, 132, 271, 66, "", MAIN_ITEMS, MAIN_TEMPLATE_SIZE)


def password_template():
    return dialog_template(71, 71, 186, 76, PWD_CAPTION, PWD_ITEMS, PWD_TEMPLATE_SIZE)


# ---- compression ------------------------------------------------------------------------------


def forbidden_in(data):
    for sig in FORBIDDEN:
        if sig in data:
            return sig
    return None


def clean_ends(data):
    # The linker may place any object next to ours: no end may hold part of a signature.
    for sig in FORBIDDEN:
        for k in range(1, len(sig)):
            if data.endswith(sig[:k]) or data.startswith(sig[k:]):
                return False
    return True


STRATEGY_NAMES = {
    zlib.Z_DEFAULT_STRATEGY: "default",
    zlib.Z_FILTERED: "filtered",
    zlib.Z_RLE: "rle",
    zlib.Z_FIXED: "fixed",
    zlib.Z_HUFFMAN_ONLY: "huffman-only",
}


def candidates():
    for level in range(9, 0, -1):
        for strategy in STRATEGY_NAMES:
            for mem in [8, 9, 7, 6, 5, 4, 3, 2, 1]:
                yield level, strategy, mem


def deflate_clean(data, what):
    for level, strategy, mem in candidates():
        c = zlib.compressobj(level, zlib.DEFLATED, -15, mem, strategy)
        out = c.compress(data) + c.flush()
        if forbidden_in(out) is None and clean_ends(out):
            if zlib.decompress(out, -15) != data:
                raise BuildError(f"{what}: compressed stream does not round-trip")
            return out, (level, strategy, mem)
    raise BuildError(f"{what}: every zlib setting puts a ZIP or parameter-block signature into "
                     "the compressed bytes; change a text to get a different stream")


# ---- output -----------------------------------------------------------------------------------


def c_list(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("  " + " ".join(f"{v}," for v in items[i:i + per_line]))
    return "\n".join(lines)


def c_bytes(data):
    return c_list([f"0x{b:02x}" for b in data], 16)


def shared_facts(text_size, inflated_size):
    """The constants of stub/msgdata.h that must match what this tool builds, as (name, value)."""
    facts = [
        ("MSG_OFFSET_COUNT", ENTRY_COUNT + 1),
        ("MSG_MAIN_TEMPLATE", ENTRY_COUNT),
        ("MSG_TEXT_SIZE", text_size),
        ("MAIN_TEMPLATE_SIZE", MAIN_TEMPLATE_SIZE),
        ("MSG_INFLATED_SIZE", inflated_size),
        ("MSG_LOADED_SIZE", LOADED_SIZE),
        ("MSG_GUARD1_OFFSET", GUARD_OFFSET),
        ("MAIN_TEMPLATE_COPY", MAIN_TEMPLATE_COPY),
        ("PWD_TEMPLATE_SIZE", PWD_TEMPLATE_SIZE),
        ("PWD_BUFFER_SIZE", PWD_BUFFER_SIZE),
    ]
    facts += [(item[0], item[1]) for item in MAIN_ITEMS + PWD_ITEMS if item[0]]
    return facts


def c_asserts(facts):
    return "\n".join(f'static_assert({name} == {value}, "stub/msgdata.h: {name} must be {value}, '
                     f'as tools/msgtable.py builds the table");' for name, value in facts)


def build(messages_path):
    texts = read_messages(messages_path)
    block = bytearray()
    offsets = []
    for num, text in enumerate(texts):
        offsets.append(len(block))
        block += to_oem(text, num) + b"\0"
    # The template follows on a DWORD boundary, as dialog templates must start; the fill bytes
    # are further NULs behind the last text.
    block += b"\0" * (-len(block) % 4)
    text_size = len(block)
    offsets.append(text_size)
    block += main_template()
    pwd = password_template()

    if text_size + MAIN_TEMPLATE_COPY > GUARD_OFFSET:
        raise BuildError(f"texts take {text_size} bytes; with the {MAIN_TEMPLATE_COPY} bytes "
                         f"copied from the template they pass the guard bytes at {GUARD_OFFSET}")

    offset_bytes = struct.pack(f"<{len(offsets)}I", *offsets)
    sig = forbidden_in(offset_bytes)
    if sig is not None:
        raise BuildError(f"the offset table holds the signature {sig!r}")

    msg_z, msg_how = deflate_clean(bytes(block), "message block")
    pwd_z, pwd_how = deflate_clean(pwd, "password dialog template")

    def how(h):
        return f"level {h[0]}, strategy {STRATEGY_NAMES[h[1]]}, memLevel {h[2]}"

    return f"""// Generated by tools/msgtable.py from stub/messages.txt. Do not edit.
#include "stub/msgdata.h"

// Every size, entry number and control id that the stub and this table share.
{c_asserts(shared_facts(text_size, len(block)))}

const uint32_t g_msg_offsets[MSG_OFFSET_COUNT] = {{
{c_list([f"{v}u" for v in offsets], 8)}
}};

// {len(block)} bytes inflated; zlib {how(msg_how)}.
const uint8_t g_msg_deflated[{len(msg_z)}] = {{
{c_bytes(msg_z)}
}};
const uint32_t g_msg_deflated_size = {len(msg_z)};

// {len(pwd)} bytes inflated; zlib {how(pwd_how)}.
const uint8_t g_pwd_deflated[{len(pwd_z)}] = {{
{c_bytes(pwd_z)}
}};
const uint32_t g_pwd_deflated_size = {len(pwd_z)};
"""


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} MESSAGES_TXT OUTPUT_CPP", file=sys.stderr)
        return 2
    try:
        source = build(argv[1])
    except (BuildError, OSError) as e:
        print(f"msgtable.py: error: {e}", file=sys.stderr)
        return 1
    out = argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(source)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
