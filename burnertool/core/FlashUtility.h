// The flash utility without its widgets: the device list, the open device, the status display's text, the
// received lines and the command field, what each of the window's handlers does to them, and which controls are
// enabled. The window draws the controls of FormLayout.h, binds them to this state and calls the handlers; dialogs
// and window services go through Dialogs and WindowHooks. Everything runs on the window thread.
//
// While a flashing runs, the upload owns the device and its handle: the window handles its messages between the
// upload's steps, but every handler that would reach the device or the handle (open, close, send, Enter in the
// command field, listing for the drop-down, another flashing) does nothing, and a close of the window waits for
// the end of the upload. Clearing the display and the timer's drains go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "burnertool/core/Dialogs.h"
#include "burnertool/core/FormLayout.h"
#include "burnertool/core/ReceivedLines.h"
#include "burnertool/core/WindowHooks.h"
#include "flasher/Link.h"
#include "usb/UsbDriver.h"

namespace burner {

// The received list is cut back to this many lines before new lines are added.
inline constexpr std::size_t kMaxReceivedLines = 32768;

// The file-open dialog of "Flash Firmware".
inline constexpr const char* kOpenDialogTitle = "Open hex file to be sent";
inline constexpr const char* kOpenDialogFilter = "Intel hex file|*.hex";

class FlashUtility {
public:
    // `logPath` receives each drain's bytes ("output.log" in the current directory by default). `sleeper` serves
    // the drain's 10 ms polls.
    FlashUtility(usb::UsbDriver& driver, Dialogs& dialogs, WindowHooks& hooks, std::string logPath = "output.log",
                 flasher::Sleeper sleeper = flasher::realSleep);
    ~FlashUtility();  // the link closes a device still open, without a box
    FlashUtility(const FlashUtility&) = delete;
    FlashUtility& operator=(const FlashUtility&) = delete;

    // --- the window's handlers ---

    // At window creation: lists the devices and opens the first one, if any.
    void start();
    // The drop-down opens: asks the driver for the attached devices, refreshes the drop-down and the status display.
    void listDevices();
    // Closes any open device, opens the one named by the drop-down's edit field and purges its receive buffer.
    void openDevice();
    // Closes the open device, if any (also when the window is destroyed).
    void closeDevice();
    // Drains what the device sent, shows it in the list and writes it to the log file.
    void receiveData();
    // Sends the command field's text (with its byte escapes), then drains at once.
    void sendCommand();
    // A key typed in the command field: Enter ('\r') sends the command and empties the field. True when the key was
    // Enter, which the field itself must not see then.
    bool commandKeyPress(char key);
    // Empties the status display and the list.
    void clearData();
    // The 200 ms poll: drains while a device is open, lists the devices otherwise.
    void tick();
    // Asks for a HEX file and flashes it.
    void flashFirmware();

    // --- event plumbing for a front end ---

    // A click on a button: runs its handler when the button is enabled (a click on anything else is ignored).
    void click(Control control);
    // The user asks to close the window: true when it may close now; during a flashing false, and the window is
    // asked to close (WindowHooks::closeWindow) once the upload has ended.
    bool closeRequested();
    // --- state the window shows ---

    // The status display's text; a carriage return starts a new line.
    const std::string& status() const { return status_; }
    // The same ready to show: each carriage return a line break ('\n').
    std::string shownStatus() const;
    const std::vector<std::string>& devices() const { return devices_; }
    const std::string& deviceText() const { return deviceText_; }
    void setDeviceText(std::string text) { deviceText_ = std::move(text); }
    // The command field, one byte per character.
    const std::string& commandText() const { return commandText_; }
    void setCommandText(std::string text) { commandText_ = std::move(text); }
    ReceivedLines& lines() { return lines_; }
    const ReceivedLines& lines() const { return lines_; }

    // The enabling rule as last applied: Open while no device is open; Close, Send and Flash Firmware while one is;
    // during a flashing neither these nor the drop-down. Every other control is always enabled.
    bool enabled(Control control) const;

    bool isOpen() const { return link_.isOpen(); }
    usb::Handle handle() const { return link_.handle(); }
    bool isFlashing() const { return flashing_; }

private:
    void setStatus(std::string text);
    void appendStatus(const std::string& text);
    void applyEnablingRule();
    void refreshDevices();
    void readFields();
    void setFlashing(bool flashing);
    void writeLog(const std::vector<std::uint8_t>& bytes);

    Dialogs& dialogs_;
    WindowHooks& hooks_;
    std::string logPath_;
    flasher::Link link_;

    std::string status_ = "Status";
    std::vector<std::string> devices_;
    std::string deviceText_;
    std::string commandText_;
    ReceivedLines lines_;
    bool enabledOpen_ = false;  // whether a device was open when the rule was last applied
    bool receiving_ = false;
    bool flashing_ = false;
    bool closePending_ = false;
};

}  // namespace burner
