"""The texts both packages carry, checked the same way for each: the guides that must be there with their links
leading somewhere inside the package, and the notices holding every licence's whole text.

The licences are compared with the texts the system's own packages state (Debian's copyright files of Boost and
stb) and with the project's LICENSE, word for word with the line breaks and indentation left out.
"""

import glob
import os
import re

# One page per subject; more may come, these must be there.
GUIDES = ["telectl", "python-client", "simulator", "equalization", "flashing", "windows", "troubleshooting",
          "releases", "tango", "detector-model", "python-client-reference"]


class Failed(Exception):
    pass


def words(text):
    return " ".join(text.replace("\r\n", "\n").split())


def debian_licence(pattern, name):
    """The text of the stand-alone "License: name" paragraph of the first Debian copyright file matching pattern."""
    for path in sorted(glob.glob(pattern)):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            stand_alone = i == 0 or not lines[i - 1].strip()
            if line.strip() == "License: " + name and stand_alone and i + 1 < len(lines) and lines[i + 1].startswith(" "):
                body = []
                for follow in lines[i + 1:]:
                    if not follow.startswith(" "):
                        break
                    body.append("" if follow.strip() == "." else follow.strip())
                return "\n".join(body), path
    raise Failed("no licence text %r in %s (is its Debian package installed?)" % (name, pattern))


def check_notices(notices, licence):
    """notices: the packaged NOTICES text; licence: the packaged LICENSE text of the project."""
    flat = words(notices)
    references = [
        ("Boost Software License", debian_licence("/usr/share/doc/libboost*-dev/copyright", "BSL-1.0")),
        ("stb_image_write (MIT)", debian_licence("/usr/share/doc/libstb-dev/copyright", "Expat")),
        ("stb_image_write (public domain)", debian_licence("/usr/share/doc/libstb-dev/copyright", "public-domain")),
    ]
    for title, (text, source) in references:
        # The licences' own wording; the Debian files add no heading of their own to it.
        if words(text) not in flat:
            raise Failed("NOTICES.txt lacks the whole %s text (as %s states it)" % (title, source))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LICENSE"), encoding="utf-8") as f:
        ours = f.read()
    if words(licence) != words(ours):
        raise Failed("LICENSE.txt is not the project's LICENSE")


LINK = re.compile(r"\]\(([^)#\s]+)(#[^)\s]*)?\)")


def check_guides(files, extension, beside=()):
    """files: names (relative to the guides folder) -> text; beside: the names of the files in the folder above it.
    Every subject's page is there and every relative link of a page names a file of the folder or of the one
    above."""
    missing = [g + extension for g in GUIDES if g + extension not in files]
    if missing:
        raise Failed("guides missing: %s" % missing)
    for name, text in files.items():
        if not name.endswith(extension):
            continue
        for match in LINK.finditer(text):
            target = match.group(1)
            if re.match(r"[a-z]+:", target):
                continue
            if extension == ".txt" and target.endswith(".png"):
                continue  # the Windows guides are text; their pictures are in the Linux ones
            if target not in files and not (target.startswith("../") and target[3:] in beside):
                raise Failed("guide %s links to %s, which the package lacks" % (name, target))
