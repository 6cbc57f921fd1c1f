// What the flash utility's core asks of its window besides dialogs: to pump pending messages, to stop and restart
// the polling timer, and to show what changed. Every hook has an empty default.
#pragma once

namespace burner {

class WindowHooks {
public:
    virtual ~WindowHooks() = default;

    // Handles the window's pending messages (the flashing calls it between its steps).
    virtual void processEvents() {}
    // Stops (false) or restarts (true) the 200 ms polling timer.
    virtual void setTimerRunning(bool /*running*/) {}

    // The status display's text changed.
    virtual void statusChanged() {}
    // The drop-down's entries changed.
    virtual void devicesChanged() {}
    // The core set the drop-down's edit field.
    virtual void deviceTextChanged() {}
    // The core set the command field (emptied after Enter).
    virtual void commandTextChanged() {}
    // The enabling rule was applied.
    virtual void enablingChanged() {}
    // The newest received line is to be selected, so the list follows it.
    virtual void lastLineSelected() {}
};

}  // namespace burner
