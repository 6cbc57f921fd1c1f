"""The command line: ``python -m telectl [--host H] [--port P] COMMAND ...``."""

import argparse
import sys

from .client import DEFAULT_PORT, connect
from .errors import TelectlError
from .values import Ref

_BAR_WIDTH = 30


def _devices(t, args):
    for number, name in t.devices().items():
        print("%d=%s" % (number, name))


def _get(t, args):
    for name in args.names:
        text = t.gettext(args.device, name)
        print(text if len(args.names) == 1 else "%s=%s" % (name, text))


def _set(t, args):
    for word in args.assignments:
        name, sep, value = word.partition("=")
        if not sep:
            raise SystemExit("telectl: expected NAME=VALUE, got %r" % word)
        t.setval(args.device, name, Ref(value[1:]) if value.startswith("@") else value)


def _dacs(t, args):
    if args.set:
        settings = {}
        for word in args.set:
            name, sep, value = word.partition("=")
            if not sep or not value.isdigit():
                raise SystemExit("telectl: expected NAME=NUMBER, got %r" % word)
            settings[name] = int(value)
        t.setdacs(args.device, settings, chip=args.chip)
    for name, dac in t.dac_info(args.device, args.chip).items():
        level = "NA" if dac.analog is None else "%.4f" % dac.analog
        print("%-12s %6d  (max %d, level %s)" % (name, dac.value, dac.maximum, level))


def _bar(progress):
    done = int(round(progress.total_progress * _BAR_WIDTH))
    frames = "%d/%s" % (progress.acquisition, "-" if progress.count is None else progress.count)
    return "[%s%s] %5.1f%%  frame %s  %.1f s" % (
        "#" * done,
        " " * (_BAR_WIDTH - done),
        progress.total_progress * 100.0,
        frames,
        progress.total_time,
    )


def _acquire(t, args):
    settings = {}
    if args.count is not None:
        settings["ACQ_AcqCount"] = args.count
    if args.time is not None:
        settings["ACQ_AcqTime"] = args.time
    if args.file is not None:
        settings["ACQ_FileOutputEnabled"] = True
        settings["ACQ_FileName"] = args.file
    t.setvals(args.device, settings)
    terminal = sys.stdout.isatty()
    last = None
    for progress in t.acquire(args.device, timeout=args.status_timeout):
        last = progress
        if terminal:
            sys.stdout.write("\r" + _bar(progress))
            sys.stdout.flush()
        else:
            print(_bar(progress))
    if terminal:
        sys.stdout.write("\n")
    if last is not None:
        print("finished: %d frame(s) completed in %.1f s" % (last.completed, last.total_time))


def _lastframe(t, args):
    data = t.getlastframe(args.device)
    with open(args.output, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (args.output, len(data)))


def _send(t, args):
    for line in t.command(" ".join(args.words)):
        print(line)


def _parser():
    parser = argparse.ArgumentParser(
        prog="python -m telectl",
        description="Remote control of the Corvane acquisition host through its telectl plug-in.",
    )
    parser.add_argument("--host", default="localhost", help="host name (default localhost)")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="command port (default 3000)")
    parser.add_argument("--status-port", type=int, help="status port (default: command port + 1)")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for a reply (default 10)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", title="commands")
    commands.required = True

    def add(name, handler, help_text):
        sub = commands.add_parser(name, help=help_text, description=help_text)
        sub.set_defaults(handler=handler)
        return sub

    add("devices", _devices, "list the devices (number=name)")
    sub = add("get", _get, "print variables of a device as the server writes them")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("names", nargs="+", metavar="NAME")
    sub = add("set", _set, "set variables of a device")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("assignments", nargs="+", metavar="NAME=VALUE")
    sub = add("dacs", _dacs, "list (and with --set change) the DACs of a chip")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("--chip", type=int, default=0, help="chip number (default 0)")
    sub.add_argument("--set", nargs="+", metavar="NAME=NUMBER", help="DAC settings to write first")
    sub = add("acquire", _acquire, "run an acquisition and show its progress")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("--count", type=int, help="frames (ACQ_AcqCount)")
    sub.add_argument("--time", type=float, help="seconds per frame (ACQ_AcqTime)")
    sub.add_argument("--file", help="frame file name; enables file output (ACQ_FileName)")
    sub.add_argument("--status-timeout", type=float, default=10.0, help="seconds without a status line (default 10)")
    sub = add("lastframe", _lastframe, "save the picture of the last completed frame (PNG)")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("output", help="file to write")
    sub = add("send", _send, "send one raw command and print its data lines")
    sub.add_argument("words", nargs="+", metavar="WORD")
    return parser


def main(argv=None):
    """Runs the command line; returns the exit status (0 success, 1 a failed command, 2 a usage error)."""
    args = _parser().parse_args(argv)
    try:
        with connect(args.host, args.port, timeout=args.timeout, status_port=args.status_port) as t:
            args.handler(t, args)
    except TelectlError as e:
        print("telectl: %s" % e, file=sys.stderr)
        return 1
    except ValueError as e:
        print("telectl: %s" % e, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    return 0
