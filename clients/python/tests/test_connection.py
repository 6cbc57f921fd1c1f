"""The connection itself: refusal, time-out, abrupt closes and immediate reconnects."""

import os
import signal
import socket
import struct

import pytest

import telectl
from conftest import BANNER, wait_until

REFUSAL = b"-ERR 0 ANOTHER CLIENT CONNECTED!"


def raw_connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s, s.makefile("rb")


def test_second_client_is_refused_with_code_zero(sim, t):
    with pytest.raises(telectl.TelectlError) as raised:
        sim.connect()
    assert (raised.value.code, raised.value.message) == (0, "ANOTHER CLIENT CONNECTED!")
    assert t.getdevcount() == 2


def stopped(pid):
    # The signal stops the process a moment after kill() returns.
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rpartition(")")[2].split()[0] == "T"


@pytest.mark.skipif(not os.path.exists("/proc/self/stat"), reason="needs SIGSTOP and /proc")
def test_time_out_when_the_server_does_not_answer(sim):
    client = sim.connect(timeout=0.5)
    os.kill(sim.process.pid, signal.SIGSTOP)
    try:
        assert wait_until(lambda: stopped(sim.process.pid))
        with pytest.raises(telectl.TelectlTimeout):
            client.command("getdevcount")
        assert client.closed  # a late reply could not be told from the next one
        with pytest.raises(telectl.ConnectionClosed):
            client.command("getdevcount")
    finally:
        os.kill(sim.process.pid, signal.SIGCONT)
        client.close()
    with sim.connect() as again:
        assert again.getdevcount() == 2


def test_abrupt_close_and_immediate_reconnect(sim):
    for i in range(100):
        s, reader = raw_connect(sim.command_port)
        assert reader.readline().decode().rstrip("\n") == BANNER, "cycle %d" % i
        s.sendall(b"listvariables 0 detail\ngetdacs 0 0\n")  # replies still on their way
        if i % 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # reset, not an end
        reader.close()
        s.close()
    with sim.connect() as t:
        assert t.getdevcount() == 2


@pytest.mark.parametrize(
    "flood",
    [b"x" * (200 * 1024), b"x" * (1024 * 1024), b"x" * (200 * 1024) + b"\n"],
    ids=["200KiB", "1MiB", "200KiB-and-line-feed"],
)
def test_client_that_closed_after_an_overlong_line_never_blocks_the_next(sim, flood):
    for i in range(100):
        s, reader = raw_connect(sim.command_port)
        first = reader.readline()
        assert first.decode().rstrip("\n") == BANNER, "cycle %d: %r" % (i, first)
        try:
            s.sendall(flood)
        except OSError:
            pass  # the server dropped the client for its line before all was sent
        reader.close()
        s.close()
    with sim.connect() as t:
        assert t.getdevcount() == 2


def test_server_closing_the_connection_raises(sim):
    t = sim.connect()
    with pytest.raises(telectl.ConnectionClosed):
        t.command("")  # an empty line ends the session on the server's side, without a reply
    assert t.closed
    with sim.connect() as again:
        assert again.command("noop") == []
