"""A Tango client in a process of its own, as a beamline tool is: `tango_client.py <scenario> <JSON arguments>`
prints one JSON line with what it saw. Event subscriptions stay short (PyTango 9.3.6's test context times them out
after about 10 s) and the process ends without unsubscribing."""

import json
import os
import sys
import threading
import time

import numpy
import tango


def _error(e):
    return {"error": e.args[0].desc, "reason": e.args[0].reason}


def _plain(value):
    if type(value).__name__ == "DevState":  # a Boost.Python enum: isinstance does not see it
        return str(value)
    if isinstance(value, numpy.ndarray):
        return value.tolist()
    if isinstance(value, (tuple, list)):
        return [_plain(v) for v in value]
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, numpy.generic):
        return value.item()
    return value


def ops(device, steps):
    """Each step ["read", attr] / ["write", attr, value] / ["cmd", name(, arg)] / ["state"]: its value or its error."""
    proxy = tango.DeviceProxy(device)
    results = []
    for step in steps:
        try:
            if step[0] == "read":
                value = proxy.read_attribute(step[1]).value
                if step[1] == "last_picture":
                    value = [value[0], value[1][:8]]
            elif step[0] == "write":
                proxy.write_attribute(step[1], step[2])
                value = None
            elif step[0] == "cmd":
                value = proxy.command_inout(*step[1:])
            else:
                value = [str(proxy.state()), proxy.status()]
            results.append(_plain(value))
        except tango.DevFailed as e:
            results.append(_error(e))
    return results


def wait(device, states, timeout):
    """Polls State until it is one of states; returns [state, status] (the last seen when time is up)."""
    proxy = tango.DeviceProxy(device)
    deadline = time.monotonic() + timeout
    while True:
        state, status = str(proxy.state()), proxy.status()
        if state in states or time.monotonic() > deadline:
            return [state, status]
        time.sleep(0.05)


def run(device, frames, expo, directory, other=None, abort_after=None):
    """A run of `frames` frames with change events subscribed; each frame announced by last_image_ready is read
    (readImage) in the callback and saved as directory/event_<n>.npy. With `other`, that device runs at the same
    time. With `abort_after`, abortAcq follows that many frame events."""
    proxy, reader = tango.DeviceProxy(device), tango.DeviceProxy(device)
    events = {"state": [], "acq_status": [], "last_image_ready": [], "progress": [], "errors": []}
    done = threading.Event()
    started = threading.Event()

    def on_event(event):
        if event.err:
            events["errors"].append(event.errors[0].desc)
            return
        name = event.attr_value.name.lower()
        value = _plain(event.attr_value.value)
        events[name].append(value)
        if name == "last_image_ready" and started.is_set() and value >= 0:
            try:
                numpy.save(os.path.join(directory, "event_%d.npy" % value), reader.command_inout("readImage", value))
            except tango.DevFailed as e:
                events["errors"].append("readImage(%d): %s" % (value, e.args[0].desc))
            if abort_after is not None and len([v for v in events["last_image_ready"] if v >= 0]) == abort_after:
                threading.Thread(target=reader.command_inout, args=("abortAcq",)).start()
        if name == "state" and started.is_set() and value in ("ON", "FAULT", "DISABLE") and \
                "RUNNING" in events["state"]:
            done.set()

    proxy.write_attribute("acq_nb_frames", frames)
    proxy.write_attribute("acq_expo_time", expo)
    proxy.command_inout("prepareAcq")
    for name in ("State", "acq_status", "last_image_ready", "progress"):
        proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, on_event)
    started.set()
    if other:
        second = tango.DeviceProxy(other)
        second.write_attribute("acq_nb_frames", frames)
        second.write_attribute("acq_expo_time", expo)
        second.command_inout("startAcq")
    proxy.command_inout("startAcq")
    finished = done.wait(8.0)
    result = {"finished": finished, "events": events, "status": proxy.status(),
              "last_image_ready": proxy.last_image_ready, "progress": proxy.progress}
    try:
        numpy.save(os.path.join(directory, "last_image.npy"), proxy.last_image)
    except tango.DevFailed as e:
        result["last_image"] = _error(e)
    if other:
        result["other"] = wait(other, ("ON", "FAULT", "DISABLE"), 20)
        result["other_last_image_ready"] = second.last_image_ready
    return result


def main():
    scenario, args = sys.argv[1], json.loads(sys.argv[2])
    result = {"ops": ops, "wait": wait, "run": run}[scenario](*args)
    print(json.dumps(result), flush=True)
    # Without unsubscribing: an unsubscription after the test context's event time-out can crash the process.
    os._exit(0)


if __name__ == "__main__":
    main()
