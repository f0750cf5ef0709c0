"""The bootstrapper's texts and limits as its users expect them, read from the one table the native
tests include (tests/ExpectedTexts.h): TEXTS maps each text's name (without its leading "k") to
the text, LIMITS each limit's name to its number. A name in braces ("{path}") is filled in by
filled(); on a pipe or in a file each line feed is CR LF (pipe_bytes)."""

import ast
import re
from pathlib import Path

TABLE = Path(__file__).resolve().parents[1] / "ExpectedTexts.h"

_TEXT = re.compile(r'constexpr wchar_t k(\w+)\[\] =\s*((?:L"(?:[^"\\]|\\.)*"\s*)+);')
_PIECE = re.compile(r'L("(?:[^"\\]|\\.)*")')
_LIMIT = re.compile(r"constexpr (?:unsigned|std::size_t) k(\w+) = (\d+);")


def _read(table):
    source = table.read_text(encoding="utf-8")
    texts = {name: "".join(ast.literal_eval(piece) for piece in _PIECE.findall(pieces))
             for name, pieces in _TEXT.findall(source)}
    limits = {name: int(value) for name, value in _LIMIT.findall(source)}
    if not texts or not limits:
        raise RuntimeError(f"no texts or no limits in {table}")
    return texts, limits


TEXTS, LIMITS = _read(TABLE)


def filled(name, **parts):
    """The text `name` with each {part} replaced by its value; a part the text lacks is an error
    of the test."""
    text = TEXTS[name]
    for part, value in parts.items():
        placeholder = "{" + part + "}"
        if placeholder not in text:
            raise KeyError(f"{name} has no {placeholder}")
        text = text.replace(placeholder, str(value), 1)
    return text


def pipe_bytes(text):
    """What `text` becomes on a pipe or in a file: UTF-8, every line feed as CR LF."""
    return text.encode("utf-8").replace(b"\n", b"\r\n")
