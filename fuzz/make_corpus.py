#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus/, one folder per target, in each target's input layout.

Run again after changing a layout: python3 fuzz/make_corpus.py
"""
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
DEFAULT_FILE = b"ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n"


def settings_input(file, pieces=b""):
    # Byte 0: how many piece sizes follow (0 is an interrupted read); then the file.
    assert len(pieces) < 16
    return bytes([len(pieces)]) + pieces + file


def key_input(sent, pauses=0):
    # Byte 0: pause after every byte whose position modulo 8 has its bit set.
    return bytes([pauses]) + sent


class ScreenOps:
    """Encodes operations the way FuzzedDataProvider decodes them: numbers are taken from the
    end of the input, strings from the front (a backslash and another byte end one). The input
    starts with the terminal window's rows (1-30) and columns (1-90)."""
    (SET_MODE, SET_COLOR, CLEAR, HIDE_CURSOR, WRITE, PUT_GLYPH, NEW_LINE, ERASE_BACK, TELETYPE,
     RESIZE) = range(10)

    def __init__(self, rows=25, cols=80):
        self.front = b""
        self.back = [rows - 1, cols - 1]  # in the order they are consumed

    def resize(self, rows, cols):
        self.op(self.RESIZE).back += [rows - 1, cols - 1]
        return self

    def op(self, code):
        self.back.append(code)
        return self

    def set_mode(self, forty):
        self.op(self.SET_MODE).back.append(1 if forty else 0)
        return self

    def set_color(self, colour):
        # Two bytes, most significant first from the end, as a value above -1.
        value = colour + 1
        self.op(self.SET_COLOR).back += [value >> 8, value & 0xFF]
        return self

    def write(self, text):
        self.op(self.WRITE)
        self.front += text.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def glyph(self, byte):
        self.op(self.PUT_GLYPH).back.append(byte)
        return self

    def teletype(self, on):
        self.op(self.TELETYPE).back.append(1 if on else 0)
        return self

    def bytes(self):
        return self.front + bytes(reversed(self.back))


def screen_seeds():
    S = ScreenOps
    return {
        "hello_lines": S().write(b"Hello\r\nWorld").bytes(),
        "wrap_40": S().set_mode(True).write(b"x" * 45).bytes(),
        "scroll": S().write(b"top" + b"\n" * 30 + b"bottom").bytes(),
        "colours": S().set_color(0x1E).write(b"A").set_color(0x8F).write(b"B").set_color(-1)
        .write(b"C").bytes(),
        "control_bytes": S().write(b"ab\x07\x08\x08\x08\rc").bytes(),
        "glyphs_of_controls": S().glyph(0x0D).glyph(0x07).glyph(0x00).glyph(0xFF).bytes(),
        "erase_over_wrap": S().write(b"y" * 81).op(S.ERASE_BACK).op(S.ERASE_BACK).op(S.ERASE_BACK)
        .bytes(),
        "clear_in_colour": S().set_color(0x4E).op(S.CLEAR).write(b"z").bytes(),
        "teletype": S().teletype(True).write(b"q" * 85).op(S.NEW_LINE).op(S.ERASE_BACK)
        .teletype(False).bytes(),
        "hidden_then_mode": S().op(S.HIDE_CURSOR).set_mode(False).bytes(),
        "full_row_at_bottom": S().write(b"\n" * 24 + b"w" * 80).op(S.NEW_LINE).bytes(),
        "fill_40": S().set_mode(True).write(b"0123456789" * 30).write(b"0123456789" * 30)
        .write(b"0123456789" * 30).write(b"0123456789" * 20).set_mode(False).bytes(),
        "window_24_rows": S(24, 80).write(b"menu\r\n" * 24 + b"12").bytes(),
        "window_60_columns": S(25, 60).write(b"a" * 80 + b"b" * 70).bytes(),
        "resizes": S().write(b"row\r\n" * 24).resize(24, 80).resize(1, 40).resize(25, 80).bytes(),
    }


def key_seeds():
    return {
        "typing": key_input(b"hello\r"),
        "arrows_and_function_keys": key_input(b"\x1b[A\x1b[B\x1bOP\x1b[15~\r"),
        "lone_esc_then_pause": key_input(b"\x1b", pauses=0xFF),
        "esc_then_enter": key_input(b"\x1b\r"),
        "esc_esc": key_input(b"\x1b\x1b\x1b[C"),
        "bracketed_paste": key_input(b"\x1b[200~ATZ\x1b[201~\r"),
        "utf8_cp437": key_input("é☺░½\r\n".encode()),
        "utf8_overlong_and_broken": key_input(b"\xc0\xaf\xe0\x80\xaf\xe2\x82A\xed\xa0\x80"),
        "utf8_not_in_cp437": key_input("\U0001F600€".encode()),
        "utf8_cut_by_pause": key_input(b"\xe2\x98\xba", pauses=0x01),
        "line_ends": key_input(b"\r\n\n\r\r\n"),
        "control_keys": key_input(b"\x03\x08\x7f\x00\x1f"),
        "alt_keys_and_csi_params": key_input(b"\x1bx\x1b[1;5C\x1b[?2004h"),
    }


def settings_seeds():
    return {
        "default": settings_input(DEFAULT_FILE),
        "default_byte_by_byte": settings_input(DEFAULT_FILE, b"\x01"),
        "default_interrupted": settings_input(DEFAULT_FILE, b"\x00\x03\x07"),
        "lf_only": settings_input(b"ATZ\n\n\n14400\nUnlocked\nCom2\n"),
        "cr_only": settings_input(b"ATZ\r\r\r14400\rUnlocked\rCom2\r", b"\x04"),
        "ctrl_z_at_end": settings_input(DEFAULT_FILE + b"\x1a"),
        "ctrl_z_inside": settings_input(b"ATZ\r\nAT&F\x1aignored\r\n"),
        "long_line": settings_input(b"A" * 100 + b"\r\n" + DEFAULT_FILE[4:], b"\x50\x01"),
        "eighty": settings_input(b"B" * 80 + b"\r\n" + DEFAULT_FILE[4:]),
        "two_groups": settings_input(DEFAULT_FILE + b"AT&F\r\nATM0\r\nATL1\r\n9600\r\nLocked\r\nCom1\r\n"),
        "no_final_cr": settings_input(b"ATZ"),
        "empty": settings_input(b""),
        "blank_lines_and_8bit": settings_input(b"\r\r\n\n\r\n\x00\xff\xe9\r\n\n\n\r\n", b"\x02"),
    }


def terminfo_input(caps, flags=0, speed=6, colors=-1, pb=0, p1=3, p2=4):
    # Byte 0: am, xenl, xon, npc in bits 0-3 and the speed's index in bits 4-7; byte 1 colors;
    # bytes 2-3 pb; bytes 4-5 two parameters; then the string capabilities in the fuzzer's
    # order, each ended by a NUL (empty: absent).
    # The order is description.h's table; the first twelve are always written, the rest up to
    # the last one given.
    order = ("clear", "sgr0", "bold", "blink", "el", "civis", "cnorm", "bel", "cup", "setaf",
             "setab", "pad", "cr", "cud1", "cuu1", "cub1", "cuf1", "home", "ind", "ri", "ed",
             "cud", "cuu", "cub", "cuf", "hpa", "vpa", "ech", "rep", "csr", "indn", "rin",
             "setf", "setb")
    last = max([12] + [order.index(name) + 1 for name in caps])
    head = bytes([flags | speed << 4, colors & 0xFF, pb >> 8, pb & 0xFF, p1 & 0xFF, p2 & 0xFF])
    return head + b"".join(caps.get(name, b"") + b"\0" for name in order[:last])


def terminfo_seeds():
    xterm = {
        "clear": b"\x1b[H\x1b[2J", "sgr0": b"\x1b(B\x1b[m", "bold": b"\x1b[1m",
        "blink": b"\x1b[5m", "el": b"\x1b[K", "civis": b"\x1b[?25l",
        "cnorm": b"\x1b[?12l\x1b[?25h", "bel": b"\x07", "cup": b"\x1b[%i%p1%d;%p2%dH",
        "setaf": b"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
        "setab": b"\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m",
    }
    vt100 = {
        "clear": b"\x1b[H\x1b[J$<50>", "sgr0": b"\x1b[m\x0f$<2>", "bold": b"\x1b[1m$<2>",
        "blink": b"\x1b[5m$<2>", "el": b"\x1b[K$<3>", "bel": b"\x07",
        "cup": b"\x1b[%i%p1%d;%p2%dH$<5>",
    }
    return {
        "xterm_256color": terminfo_input(xterm, flags=1 | 2 | 8, colors=256),
        "vt100_padded": terminfo_input(vt100, flags=1 | 2, speed=4),
        "vt100_xon": terminfo_input(vt100, flags=1 | 2 | 4, speed=4),
        "huge_delay": terminfo_input(dict(vt100, cup=b"\x1b[%i%p1%d;%p2%dH$<99999999/>"), speed=11),
        "overflowing_delay": terminfo_input(dict(vt100, clear=b"$<99999999999999999999*/>"), speed=11),
        "negative_delay": terminfo_input(dict(vt100, cup=b"\x1b[%i%p1%d;%p2%dH$<-5/>")),
        "cut_cup": terminfo_input(dict(xterm, cup=b"\x1b[%i%p1%")),
        "string_parameter": terminfo_input(dict(xterm, cup=b"\x1b[%p1%s;%p2%sH")),
        "underflow": terminfo_input(dict(xterm, setaf=b"\x1b[%+%+%dm", cup=b"%+%d")),
        "formats": terminfo_input(dict(xterm, cup=b"%p1%:-5.3x%p2%#o%p1%' '%+%c%{65}%c")),
        "npc_padding": terminfo_input(dict(vt100, pad=b"\x7f"), flags=8, speed=12),
        "pad_character": terminfo_input(dict(vt100, pad=b"\x7f"), pb=1200),
        "zero_padded_and_twice": terminfo_input(dict(vt100, cup=b"\x1b[%i%p1%03d%p2%03df",
                                                     csr=b"\x1b[%i%i%p1%d;%p2%dr",
                                                     hpa=b"\x1b[%p1%0 3d`")),
        "static_variables": terminfo_input(dict(
            xterm, setf=b"\x1b[0;3%p1%d%p1%PF%?%gB%t;4%gB%d%;m",
            setb=b"\x1b[0;4%p1%d%p1%PB%?%gF%t;3%gF%d%;m"), colors=8),
    }


def main():
    for target, seeds in (("fuzz_settings_reader", settings_seeds()),
                          ("fuzz_screen_write", screen_seeds()),
                          ("fuzz_key_decoder", key_seeds()),
                          ("fuzz_terminfo_caps", terminfo_seeds())):
        folder = ROOT / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
