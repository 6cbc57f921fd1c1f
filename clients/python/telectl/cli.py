"""The command line: ``python -m telectl [--host H] [--port P] COMMAND ...``."""

import argparse
import os
import sys

from . import __version__
from .client import DEFAULT_PORT, connect
from .errors import TelectlError
from .values import Ref

_BAR_WIDTH = 30
# The exit status of a program whose output pipe was closed early (128 + SIGPIPE), as a shell shows it.
_CLOSED_PIPE = 141


class _Usage(Exception):
    """A usage error found once connected (exit status 2)."""


class _Failure(Exception):
    """A failure outside the server's replies (exit status 1)."""


def _assignment(word):
    name, sep, value = word.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError("expected NAME=VALUE, got %r" % word)
    return name, value


def _dac_setting(word):
    name, sep, value = word.partition("=")
    if not sep or not name or not value.isdigit():
        raise argparse.ArgumentTypeError("expected NAME=NUMBER, got %r" % word)
    return name, int(value)


def _devices(t, args):
    for number, name in t.devices().items():
        print("%d=%s" % (number, name))


def _get(t, args):
    for name in args.names:
        text = t.gettext(args.device, name)
        print(text if len(args.names) == 1 else "%s=%s" % (name, text))


def _set(t, args):
    for name, value in args.assignments:
        t.setval(args.device, name, Ref(value[1:]) if value.startswith("@") else value)


def _dacs(t, args):
    if args.set:
        t.setdacs(args.device, dict(args.set), chip=args.chip)
    for name, dac in t.dac_info(args.device, args.chip).items():
        level = "NA" if dac.analog is None else "%.4f" % dac.analog
        print("%-12s %6d  (max %d, level %s)" % (name, dac.value, dac.maximum, level))


def _bar(progress):
    done = int(round(progress.total_progress * _BAR_WIDTH))
    frames = "%d/%s" % (progress.acquisition, progress.count or "-")  # 0 and None: endless
    return "[%s%s] %5.1f%%  frame %s  %.1f s" % (
        "#" * done,
        " " * (_BAR_WIDTH - done),
        progress.total_progress * 100.0,
        frames,
        progress.total_time,
    )


def _acquire(t, args):
    settings = {}
    if args.endless:
        settings["ACQ_AcqCount"] = 0
    elif args.count is not None:
        settings["ACQ_AcqCount"] = args.count
    else:
        count = t.getval(args.device, "ACQ_AcqCount")
        if count <= 0:
            raise _Usage("ACQ_AcqCount of device %s is %d, an endless run: give --count N, or --endless to run "
                         "until Ctrl-C" % (args.device, count))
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
        print("finished: %d frame(s) completed in %.1f s" % (last.frames, last.total_time))


def _lastframe(t, args):
    data = t.getlastframe(args.device)
    try:
        with open(args.output, "wb") as f:
            f.write(data)
    except OSError as e:
        raise _Failure("cannot write %s: %s" % (args.output, e.strerror or e)) from None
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
    parser.add_argument("--version", action="version", version="telectl %s" % __version__)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", title="commands")
    commands.required = True

    def add(name, handler, help_text):
        sub = commands.add_parser(name, help=help_text, description=help_text)
        sub.set_defaults(handler=handler, usage=sub)
        return sub

    add("devices", _devices, "list the devices (number=name)")
    sub = add("get", _get, "print variables of a device as the server writes them")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("names", nargs="+", metavar="NAME")
    sub = add("set", _set, "set variables of a device")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("assignments", nargs="+", type=_assignment, metavar="NAME=VALUE")
    sub = add("dacs", _dacs, "list (and with --set change) the DACs of a chip")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("--chip", type=int, default=0, help="chip number (default 0)")
    sub.add_argument("--set", nargs="+", type=_dac_setting, metavar="NAME=NUMBER", help="DAC settings to write first")
    sub = add("acquire", _acquire, "run an acquisition and show its progress")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("--count", type=int, help="frames (ACQ_AcqCount), 1 or more")
    sub.add_argument("--endless", action="store_true",
                     help="run until Ctrl-C (ACQ_AcqCount 0), which then aborts the run")
    sub.add_argument("--time", type=float, help="seconds per frame (ACQ_AcqTime)")
    sub.add_argument("--file", help="frame file name; enables file output (ACQ_FileName)")
    sub.add_argument("--status-timeout", type=float, default=10.0, help="seconds without a status line (default 10)")
    sub = add("lastframe", _lastframe, "save the picture of the last completed frame (PNG)")
    sub.add_argument("device", help="device number or name")
    sub.add_argument("output", help="file to write")
    sub = add("send", _send, "send one raw command and print its data lines")
    sub.add_argument("words", nargs="+", metavar="WORD")
    return parser


def _check(args):
    if args.command != "acquire" or args.count is None:
        return
    if args.endless and args.count != 0:
        args.usage.error("--endless runs without a frame count; it takes no --count other than 0")
    if not args.endless and args.count < 1:
        args.usage.error("--count must be 1 or more; --endless asks for a run until Ctrl-C")


def _quiet_closed_pipe():
    # Output that is still buffered would fail again at exit: send it nowhere.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def main(argv=None):
    """Runs the command line; returns the exit status (0 success, 1 a failed command, 2 a usage error, 130 on
    Ctrl-C, 141 when the output pipe closed early)."""
    args = _parser().parse_args(argv)
    _check(args)
    try:
        with connect(args.host, args.port, timeout=args.timeout, status_port=args.status_port) as t:
            args.handler(t, args)
        sys.stdout.flush()  # a closed pipe shows here, not at exit
    except BrokenPipeError:
        _quiet_closed_pipe()
        return _CLOSED_PIPE
    except (TelectlError, _Failure) as e:
        print("telectl: %s" % e, file=sys.stderr)
        return 1
    except (ValueError, _Usage) as e:
        print("telectl: %s" % e, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        # After a progress bar, on a line of its own; a run being followed has been aborted by now.
        print("%stelectl: interrupted" % ("\n" if sys.stdout.isatty() else ""), file=sys.stderr)
        return 130
    return 0
