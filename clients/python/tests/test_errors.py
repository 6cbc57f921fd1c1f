"""The client's error codes are the plug-in's: same names, codes and messages as its one table."""

import pathlib
import re

from telectl import errors

TABLE = pathlib.Path(__file__).resolve().parents[3] / "plugins" / "telectl" / "protocol" / "ErrorCode.h"


def plugin_codes():
    rows = re.findall(r'X\((\w+), (\d+), "([^"]*)"\)', TABLE.read_text())
    assert rows, "no rows found in " + str(TABLE)
    return {re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper(): (-int(index), message) for name, index, message in rows}


def test_names_codes_and_messages_are_the_plugins():
    client = {name: (code, errors.MESSAGES.get(code)) for name, code in vars(errors).items()
              if name.isupper() and isinstance(code, int)}
    assert client == plugin_codes()
    assert len(errors.MESSAGES) == len(client)
