"""Replies, errors, notifications and typed calls against the simulated host (a "@NOOP" every 0.1 s)."""

import itertools
import os
import time

import pytest

import telectl
from conftest import BANNER


def test_banner_and_plain_replies(t):
    assert t.banner == BANNER
    assert t.command("getdevcount") == ["2"]
    assert t.command("noop") == []
    assert t.getdevcount() == 2
    assert "getlastframe" in t.help() and "noop" in t.help()


@pytest.mark.parametrize(
    "line, code, message",
    [
        ("NOOP", -2, "UNKNOWN COMMAND"),
        ("getval", -3, "DEVICE ID MISSING"),
        ("getval 0", -4, "PARAMETER MISSING"),
        ("getval nonsense ACQ_AcqTime", -5, "INVALID DEVICE ID"),
        ("getval 5 ACQ_AcqTime", -7, "DEVICE ID OUT OF RANGE"),
        ("getval 0 ACQ_Nothing", -10, "INVALID VARIABLE"),
        ("setval 0 ACQ_AcqCount=abc", -12, "INVALID VALUE"),
        ("getdacs 0 x", -6, "INVALID PARAMETER"),
    ],
)
def test_errors_carry_code_and_message_and_the_connection_goes_on(t, line, code, message):
    with pytest.raises(telectl.TelectlError) as raised:
        t.command(line)
    assert (raised.value.code, raised.value.message) == (code, message)
    assert t.command("getdevcount") == ["2"]


def test_noop_notifications_never_enter_replies(t):
    # Long replies for more than a second: about ten "@NOOP"s arrive between (and possibly inside) them.
    expected = t.command("listvariables 0")
    assert len(expected) > 30
    deadline = time.monotonic() + 1.5
    rounds = 0
    while time.monotonic() < deadline:
        assert t.command("listvariables 0") == expected
        assert t.command("getdevcount") == ["2"]
        rounds += 1
    assert rounds > 5
    assert t.notifications() == []  # "@NOOP" is swallowed


def test_other_notifications_are_queued_and_readable(own_sim):
    with own_sim.connect() as t:
        own_sim.console("plug")
        t.findnewdevices()
        assert t.notifications(wait=10.0) == ["@NEW_DEVICE"]
        assert t.getdevcount() == 3
        assert t.notifications() == []


def test_devices_and_selection_by_name(t):
    devices = t.devices()
    assert list(devices)[:2] == [0, 1]
    name = devices[0]
    assert " " in name  # generated names hold blanks, the selector is quoted
    assert t.getdevname(0) == name
    assert t.getchipscount(name) == t.getchipscount(0)


@pytest.mark.parametrize(
    "name, value",
    [
        ("ACQ_AcqCount", 7),
        ("ACQ_AcqCount", -1),  # the server writes 4294967295
        ("ACQ_AcqTime", 0.25),
        ("ACQ_AcqTime", 1e-05),
        ("ACQ_RepeatEnabled", True),
        ("ACQ_RepeatEnabled", False),
        ("ACQ_FileName", "/tmp/a b/run=1.txt"),  # a blank and an "=" survive the server's splitting
        ("ACQ_FileName", ""),
        ("DACV_THL[0]", 123),
    ],
)
def test_typed_values_round_trip(t, name, value):
    before = t.getval(1, name)
    try:
        t.setval(1, name, value)
        got = t.getval(1, name)
        assert got == value and type(got) is type(value)
    finally:
        t.setval(1, name, before)


def test_several_values_and_the_server_text(t):
    t.setvals(1, {"ACQ_AcqCount": 4, "ACQ_AcqTime": 0.5}, ACQ_RepeatEnabled=False)
    assert t.getvals(1, ["ACQ_AcqCount", "ACQ_AcqTime", "ACQ_RepeatEnabled"]) == {
        "ACQ_AcqCount": 4,
        "ACQ_AcqTime": 0.5,
        "ACQ_RepeatEnabled": False,
    }
    assert t.gettext(1, "ACQ_RepeatEnabled") == "FALSE"
    t.setval(1, "ACQ_AcqType", telectl.Ref("Integral"))  # an option label by name
    assert t.getval(1, "ACQ_AcqType") == 1
    t.setval(1, "ACQ_AcqType", 0)


@pytest.mark.parametrize("value", ["@Integral", "two  blanks", " lead", 'a"quote', "line\nend"])
def test_values_the_protocol_cannot_carry_are_refused_before_sending(t, value):
    with pytest.raises(ValueError):
        t.setval(1, "ACQ_FileName", value)
    assert t.command("getdevcount") == ["2"]


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.setdacs(1, {"THL": 10.7}),
        lambda t: t.setdacs(1, {"THL": True}),
        lambda t: t.setdacs(1, {"IKrum": 5, "THL": 300.5}),  # the whole dict is checked first
        lambda t: t.setval(1, "ACQ_AcqCount", 2.5),
        lambda t: t.setval(1, "ACQ_AcqCount", False),
        lambda t: t.setval(1, "DACV_THL[0]", float("nan")),
        lambda t: t.setvals(1, {"ACQ_AcqTime": 0.75, "ACQ_AcqCount": 3.5}),
    ],
    ids=["dac-fraction", "dac-bool", "dacs-one-bad", "var-fraction", "var-bool", "var-nan", "vals-one-bad"],
)
def test_integer_variables_refuse_bools_and_fractions_before_sending(t, call):
    names = ["ACQ_AcqCount", "ACQ_AcqTime", "DACV_THL[0]", "DACV_IKrum[0]"]
    before = t.getvals(1, names)
    with pytest.raises(ValueError):
        call(t)
    assert t.getvals(1, names) == before


def test_whole_reals_go_to_integer_variables_as_integers(t):
    before = t.getdacs(1)["THL"], t.getval(1, "ACQ_AcqCount")
    try:
        t.setdacs(1, {"THL": 300.0})
        t.setval(1, "ACQ_AcqCount", 4.0)
        assert (t.getdacs(1)["THL"], t.getval(1, "ACQ_AcqCount")) == (300, 4)
    finally:
        t.setdacs(1, {"THL": before[0]})
        t.setval(1, "ACQ_AcqCount", before[1])


def test_a_reply_left_by_an_interrupt_is_read_before_the_next(t):
    next_line = t._next_line
    taken = []

    def interrupted_after_the_first_line(timeout=None):
        taken.append(next_line(timeout))
        if len(taken) == 1:
            raise KeyboardInterrupt  # where a Ctrl-C held back during the step arrives
        return taken[-1]

    t._next_line = interrupted_after_the_first_line
    with pytest.raises(KeyboardInterrupt):
        t.command("getdevname all")
    del t._next_line
    assert len(taken) == 1 and taken[0].startswith("0=")
    assert t.getdevcount() == 2  # not the rest of the interrupted reply
    assert t.command("getdevname 1") == ["1=D1"]


def test_waiting_for_a_notification_times_out_and_the_connection_goes_on(t):
    with pytest.raises(telectl.TelectlTimeout):
        t.notifications(wait=0.3)  # "@NOOP"s come and are dropped meanwhile
    assert not t.closed and t.getdevcount() == 2


def test_constants(t):
    t.addconstant(0, "Sample", "run 7")
    assert t.constants(0)["Sample"] == "run 7"
    assert t.getval(0, "CONST_Sample") == "run 7"
    assert t.listvariables(0)["ACQ_RepeatEnabled"] == telectl.Variable(
        "ACQ_RepeatEnabled", "BOOL", 0.0, 1.0, True, ["Yes", "No"], ""
    )


def test_dacs_as_a_dict_and_set(t):
    dacs = t.getdacs(1, chip=0)
    assert list(dacs)[0] == "THL" and all(isinstance(v, int) for v in dacs.values())
    info = t.dac_info(1)
    assert info["THL"].maximum == 511
    try:
        t.setdacs(1, {"THL": 300, "IKrum": 7})
        assert t.getdacs(1)["THL"] == 300 and t.getdacs(1)["IKrum"] == 7
        assert t.loaddacs(1) is False and t.savedacs(1) is False  # done at once: the device is idle
    finally:
        t.setdacs(1, {"THL": dacs["THL"], "IKrum": dacs["IKrum"]})


def test_usb_switches(t):
    assert t.listusbswitchdevices() == ["DevA", "DevB"]
    t.switchdevice("DevB", True)
    with pytest.raises(telectl.TelectlError) as raised:
        t.switchdevice("DevC", True)
    assert raised.value.code == -15
    t.reloadswitches()


def test_host_functions_and_filters(t):
    functions = t.listfunctions()
    assert "usbswitch.EnableDevice" in functions
    info = t.funcparams("usbswitch.EnableDevice")
    assert info.inputs == [(1, "I32", "switch index"), (1, "I32", "enable")]
    assert t.execute("usbswitch.EnableDevice", 2, 1) == []
    with pytest.raises(telectl.TelectlError) as raised:
        t.execute("usbswitch.Nothing", 1)
    assert raised.value.code == -17

    chains = t.getfilterchains()
    assert chains and all(":" in name for name in chains.values())
    first = next(iter(chains))
    filters = t.getfilters(first)
    assert filters == t.getfilters(chains[first])
    filter_id = next(iter(filters))
    params = t.getfilterparams(filter_id)
    assert params and params[0].index == 0
    numeric = next(p for p in params if p.type in ("I32", "DOUBLE") and p.count == 1)
    old = numeric.value.strip()
    t.setfilterparam(filter_id, numeric.index, 42)
    assert t.getfilterparams(filter_id)[numeric.index].value.split() == ["42"]
    t.setfilterparam(filter_id, numeric.index, old)


@pytest.fixture
def scripted_server():
    """A server that sends the banner to each client, then answers each request line with the bytes given for it (a
    list of byte strings is sent piece by piece, 5 ms apart)."""
    import socket
    import threading

    answers = {}
    listener = socket.create_server(("127.0.0.1", 0))

    def serve(connection):
        with connection, connection.makefile("rb") as requests:
            connection.sendall((BANNER + "\n").encode())
            try:
                for request in requests:
                    if request == b"\n":
                        return  # the client's farewell
                    answer = answers.get(request.rstrip(b"\n"), b"-ERR -2 UNKNOWN COMMAND\n")
                    for piece in answer if isinstance(answer, list) else [answer]:
                        connection.sendall(piece)
                        if isinstance(answer, list):
                            time.sleep(0.005)
            except OSError:
                pass  # the client went away

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return  # the listener is closed
            threading.Thread(target=serve, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    yield listener.getsockname()[1], answers
    listener.close()


def test_notifications_inside_a_reply_and_data_lines_beginning_with_ok(scripted_server):
    port, answers = scripted_server
    answers[b"getlastframe 0"] = b"+OKKabc\n@NOOP\n+OK/d\n@DACS_SAVED\nef==\n+OK\n"
    answers[b"noop"] = b"@NEW_DEVICE\n+OK\n"
    with telectl.connect("127.0.0.1", port) as t:
        assert t.command("getlastframe 0") == ["+OKKabc", "+OK/d", "ef=="]
        assert t.command("noop") == []
        assert t.notifications() == ["@DACS_SAVED", "@NEW_DEVICE"]


def _interrupt_at_line(n, times):
    """A tracer that sends this process SIGINTs (a user's Ctrl-C, `times` in a row) at the n-th line the client's own
    code runs."""
    import signal
    import sys

    package = os.path.dirname(telectl.__file__)
    seen = [0]

    def local(frame, event, arg):
        if event == "line":
            seen[0] += 1
            if seen[0] == n:
                for _ in range(times):
                    signal.raise_signal(signal.SIGINT)
        return local

    def tracer(frame, event, arg):
        return local if frame.f_code.co_filename.startswith(package) else None

    return tracer, sys


@pytest.mark.parametrize("times", [1, 2])
def test_an_interrupt_anywhere_in_an_exchange_never_shifts_later_replies(scripted_server, times):
    # Ctrl-C at every line of a command's exchange (a reply arriving in pieces, so the client also waits between
    # them): each later call either gets its own reply or fails saying the connection is out of step, never an
    # earlier reply. One Ctrl-C always leaves the connection usable; a second one inside a step may close it.
    port, answers = scripted_server
    answers[b"getdevname all"] = [b"0=D0\n", b"1=D1\n", b"+OK\n"]
    answers[b"getval 0 ACQ_AcqCount"] = b"+OK 10\n"
    answers[b"getval 1 ACQ_AcqCount"] = b"+OK 11\n"
    outcomes = set()
    for n in itertools.count(1):
        with telectl.connect("127.0.0.1", port, timeout=5.0) as t:
            tracer, sys = _interrupt_at_line(n, times)
            sys.settrace(tracer)
            try:
                reply = t.command("getdevname all")
            except KeyboardInterrupt:
                reply = None
            finally:
                sys.settrace(None)
            if reply is not None:
                assert reply == ["0=D0", "1=D1"]
                break  # the interrupt came after the whole exchange
            for _ in range(2):
                try:
                    assert t.command("getval 1 ACQ_AcqCount") == ["11"]
                    assert t.command("getval 0 ACQ_AcqCount") == ["10"]
                    outcomes.add("resynchronised")
                except telectl.ConnectionClosed as e:
                    assert "out of step" in str(e) and t.closed
                    outcomes.add("closed")
    assert n > 20 and outcomes == ({"resynchronised"} if times == 1 else {"resynchronised", "closed"})
