# SPDX-License-Identifier: LGPL-2.1-or-later
"""What `python3 -m zephlin` advises when something stands in the way, with
the commands that fix it, as the zephlin tool words and quotes them: a
command stands on a line of its own, exactly as it is to be typed; where a
word cannot be pasted safely the advice names it in words and gives none."""

from __future__ import annotations

import unicodedata
from typing import List, Sequence, Tuple

_PLAIN = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./,:+@%")


def prints_as_itself(text: str) -> bool:
    """False when a character of `text` is a control (C0, DEL, C1), a line
    or paragraph separator, a format character (bidirectional controls,
    zero-width characters, ...), a lone surrogate or the replacement
    character."""
    for c in text:
        code = ord(c)
        if code < 0x20 or 0x7F <= code <= 0x9F or code == 0xFFFD:
            return False
        if unicodedata.category(c) in ("Cf", "Zl", "Zp", "Cs", "Cc"):
            return False
    return True


def shell_word(word: str) -> str:
    """The word as a shell reads it back: as it is when plain, else in single quotes."""
    if word and all(c in _PLAIN for c in word):
        return word
    return "'" + word.replace("'", "'\\''") + "'"


def shell_command(words: Sequence[str]) -> str:
    """The command to paste; "" when a word cannot be pasted safely."""
    if not all(prints_as_itself(word) for word in words):
        return ""
    return " ".join(shell_word(word) for word in words)


def mount_advice(disk: str, node: str) -> Tuple[str, List[str]]:
    """The iPod whose whole disk is `disk` is plugged in but not mounted; its
    file system is on `node` (its last partition, or the disk itself)."""
    command = shell_command(["udisksctl", "mount", "-b", node])
    text = f"the iPod {disk} is plugged in but not mounted, so it cannot be read. "
    if not command:
        return (text + f"Mount {node} (its file system is usually on its last partition); its name holds "
                "characters that cannot be pasted into a shell safely, so no command is given for it.", [])
    return text + "Mount it (its file system is usually on its last partition):", [command]
