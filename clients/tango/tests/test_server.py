"""The device server as a beamline sees it: Tango clients in processes of their own against the server, the server
against corvane-sim with two detectors."""

import numpy

import telectl


def test_attributes_round_trip_and_describe_the_detector(server, tmp_path):
    directory = tmp_path / "frames"
    directory.mkdir()
    writes = [("acq_expo_time", 0.25), ("acq_nb_frames", 7), ("saving_directory", str(directory)),
              ("saving_prefix", "scan"), ("saving_suffix", ".bin"), ("saving_format", "Binary matrix"),
              ("threshold", 123), ("threshold_high", 210)]
    steps = [["write", name, value] for name, value in writes] + [["read", name] for name, _ in writes]
    steps += [["read", name] for name in ("image_width", "image_height", "image_type", "chips", "acq_status",
                                          "last_image_ready", "dacs")] + [["state"]]
    results = server.client("ops", server.devices[1], steps)
    assert results[: len(writes)] == [None] * len(writes)
    assert results[len(writes): 2 * len(writes)] == [value for _, value in writes]
    width, height, image_type, chips, acq_status, last_ready, dacs, state = results[2 * len(writes):]
    assert (chips, width, height, image_type) == (2, 512, 256, "Bpp32")
    assert (acq_status, last_ready, state[0]) == ("Ready", -1, "ON")
    # Every chip's THL and THH went with the scalar writes; the per-chip view shows them.
    assert len(dacs) == 2 and all("THL=123" in chip.split() and "THH=210" in chip.split() for chip in dacs)

    # dacs writes per chip; an unknown DAC or a malformed word changes nothing.
    results = server.client("ops", server.devices[1], [
        ["write", "dacs", ["THL=130", "THL=131 THH=205"]], ["read", "dacs"], ["read", "threshold"],
        ["write", "dacs", ["THL=140", "NoSuchDac=1"]], ["write", "dacs", ["THL:140"]], ["read", "threshold"],
        ["cmd", "saveDacs"], ["cmd", "loadDacs"], ["read", "dacs"]])
    assert results[0] is None
    assert "THL=130" in results[1][0].split() and {"THL=131", "THH=205"} <= set(results[1][1].split())
    assert results[2] == 130
    assert "no DAC NoSuchDac" in results[3]["error"] and "'THL:140' is not NAME=value" in results[4]["error"]
    assert results[5] == 130
    # What the detector holds after a save and a load is what was written.
    assert results[6:8] == [None, None] and results[8] == results[1]


def test_a_refused_value_raises_and_reads_back_what_the_device_kept(server, sim):
    device = server.devices[0]
    assert server.client("ops", device, [["write", "acq_expo_time", 0.5]]) == [None]
    sim.console("fail SetAcqPars next")
    refused, kept = server.client("ops", device, [["write", "acq_expo_time", 2.5], ["read", "acq_expo_time"]])
    assert refused["reason"] == "TelectlError" and "ERROR CHANGING VARIABLE" in refused["error"]
    assert kept == 0.5
    cases = [("saving_format", "JPEG", "unknown format 'JPEG'"), ("saving_prefix", "a/b", "without directory"),
             ("saving_suffix", "bin", "an extension such as .bin")]
    for name, value, why in cases:
        results = server.client("ops", device, [["read", name], ["write", name, value], ["read", name]])
        assert why in results[1]["error"], (name, results)
        assert results[2] == results[0]


def _frame_file(directory, prefix, frame, frames):
    return directory / ("%s%0*d.bin" % (prefix, len(str(frames - 1)), frame))


def test_a_run_pushes_every_frame_in_order_and_each_event_reads_its_frame(server, tmp_path):
    directories = [tmp_path / "frames0", tmp_path / "frames1"]
    for device, directory in zip(server.devices, directories):
        directory.mkdir()
        settings = [("saving_directory", str(directory)), ("saving_prefix", "run"), ("saving_suffix", ".bin"),
                    ("saving_format", "Binary matrix")]
        assert server.client("ops", device, [["write", name, value] for name, value in settings]) == [None] * 4
    frames = 4
    seen = server.client("run", server.devices[0], frames, 0.15, str(tmp_path), server.devices[1])
    events = seen["events"]
    assert seen["finished"] and events["errors"] == [], seen
    # The first event of a subscription is the value at that moment: -1 after prepareAcq.
    assert events["last_image_ready"] == [-1] + list(range(frames))
    assert events["progress"][-1] == frames and events["progress"] == sorted(events["progress"])
    assert events["state"][0] == "ON" and events["state"][-2:] == ["RUNNING", "ON"]
    assert events["acq_status"][-2:] == ["Running", "Ready"]
    assert (seen["last_image_ready"], seen["progress"]) == (frames - 1, frames)
    for frame in range(frames):
        expected = telectl.read_frame(_frame_file(directories[0], "run", frame, frames), "Binary matrix")
        got = numpy.load(tmp_path / ("event_%d.npy" % frame))
        assert numpy.array_equal(got, expected.ravel()), frame
    last = telectl.read_frame(_frame_file(directories[0], "run", frames - 1, frames), "Binary matrix")
    assert numpy.array_equal(numpy.load(tmp_path / "last_image.npy"), last)
    assert last.sum() > 0

    # The other detector ran at the same time, into its own files.
    assert seen["other"][0] == "ON" and seen["other_last_image_ready"] == frames - 1
    assert all(_frame_file(directories[1], "run", frame, frames).exists() for frame in range(frames))

    # The picture comes from the host, also where its files are not reachable.
    picture = server.client("ops", server.devices[0], [["read", "last_picture"]])[0]
    assert picture == ["PNG", b"\x89PNG\r\n\x1a\n".hex()]


def test_abort_ends_the_run_in_on_and_a_refused_start_changes_nothing(server, sim, tmp_path):
    device = server.devices[0]
    seen = server.client("run", device, 1000, 0.05, str(tmp_path), None, 2)
    assert seen["finished"], seen
    assert seen["events"]["state"][-1] == "ON" and seen["events"]["acq_status"][-1] == "Ready"
    assert 2 <= seen["last_image_ready"] + 1 < 1000

    sim.console("fail StartAcq next")
    refused, state = server.client("ops", device, [["cmd", "startAcq"], ["state"]])
    assert refused["reason"] == "TelectlError" and "startAcq" in refused["error"]
    assert state[0] == "ON"

    # Tango's Init starts the device afresh on the same connection; its events still come, once each.
    assert server.client("ops", device, [["cmd", "Init"]]) == [None]
    assert server.client("wait", device, ["ON"], 10)[0] == "ON"
    seen = server.client("run", device, 2, 0.05, str(tmp_path))
    assert seen["finished"] and seen["events"]["last_image_ready"] == [-1, 0, 1], seen


def test_a_failing_progress_report_ends_in_fault_until_reset(server, sim):
    device = server.devices[0]
    server.client("ops", device, [["write", "acq_nb_frames", 1000], ["write", "acq_expo_time", 0.05],
                                  ["cmd", "startAcq"]])
    sim.console("fail GetAcqProgress always")
    try:
        state, status = server.client("wait", device, ["FAULT"], 20)
    finally:
        sim.console("fail GetAcqProgress off")
    assert state == "FAULT" and "GetAcqProgress failed" in status
    acq_status, _, after = server.client("ops", device, [["read", "acq_status"], ["cmd", "reset"], ["state"]])
    assert acq_status == "Fault" and after[0] == "ON" and after[1].endswith(": ready")


def test_a_detector_unplugged_mid_run_is_disabled_and_comes_back(server, sim):
    device = server.devices[1]
    started = server.client("ops", device, [["write", "acq_nb_frames", 1000], ["write", "acq_expo_time", 0.05],
                                            ["cmd", "startAcq"], ["state"]])
    assert started[-1][0] == "RUNNING", started
    sim.console("unplug 1")
    try:
        state, status = server.client("wait", device, ["DISABLE"], 20)
        assert state == "DISABLE" and "unplugged" in status
        refused = server.client("ops", device, [["cmd", "startAcq"]])[0]
        assert refused["reason"] == "TelectlDisabled"
    finally:
        sim.console("replug 1")
    # Plugged back, it says how the run ended until a reset.
    state, status = server.client("wait", device, ["FAULT", "ON"], 20)
    assert state == "FAULT" and "run" in status, status
    assert server.client("ops", device, [["cmd", "reset"], ["state"]])[1][0] == "ON"
    # The other detector never noticed.
    assert server.client("ops", server.devices[0], [["state"]])[0][0] == "ON"


def test_the_host_killed_mid_run_is_a_fault_then_on_again_after_its_restart(server, sim, tmp_path):
    # One server per test process: PyTango's test context forks it, and a second fork would inherit the first's ORB.
    device = server.devices[0]
    started = server.client("ops", device, [["write", "acq_nb_frames", 1000], ["write", "acq_expo_time", 0.05],
                                            ["cmd", "startAcq"], ["state"]])
    assert started[-1][0] == "RUNNING", started
    sim.kill()
    try:
        state, status = server.client("wait", device, ["FAULT"], 10)
        where = "127.0.0.1:%d" % sim.command_port
        assert state == "FAULT" and where in status
        failed = server.client("ops", device, [["read", "acq_expo_time"], ["cmd", "startAcq"]])
        assert all(f["reason"] == "TelectlUnreachable" and where in f["error"] for f in failed), failed
    finally:
        sim.start()
    assert server.client("wait", device, ["ON"], 20)[0] == "ON"
    seen = server.client("run", device, 2, 0.05, str(tmp_path))
    assert seen["finished"] and seen["events"]["last_image_ready"][-2:] == [0, 1], seen
    assert seen["events"]["state"][-1] == "ON"
