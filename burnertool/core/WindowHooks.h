// What the flash utility's core asks of its window besides dialogs: to pump pending messages, to stop and restart
// the polling timer, the texts of its fields, to close, and to show what changed. Every hook has an empty default.
#pragma once

#include <optional>
#include <string>

#include "burnertool/core/FormLayout.h"

namespace burner {

class WindowHooks {
public:
    virtual ~WindowHooks() = default;

    // Handles the window's pending messages (the flashing calls it between its steps).
    virtual void processEvents() {}
    // Stops (false) or restarts (true) the 200 ms polling timer.
    virtual void setTimerRunning(bool /*running*/) {}
    // The text the user left in an edit field (the drop-down's or the command field), one byte per character in the
    // ANSI code page; nullopt keeps the core's copy. Read before Open and Send.
    virtual std::optional<std::string> fieldText(Control /*field*/) { return std::nullopt; }
    // Closes the window: a close asked for during a flashing, now that it has ended. Called from within the
    // flashing's handler, so the window must not be destroyed before that handler returns.
    virtual void closeWindow() {}

    // The status display's text changed.
    virtual void statusChanged() {}
    // The drop-down's entries changed (a listing that found the same entries leaves them alone).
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
