// The flash utility without its widgets: the device list, the open device, the status display's text, the
// received lines and the command field, and what each of the window's handlers does to them. The window binds
// widgets to this state and calls the handlers; dialogs and window services go through Dialogs and WindowHooks.
// Everything runs on the window thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "burnertool/core/Dialogs.h"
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
    // Asks the driver for the attached devices, refreshes the drop-down and the status display.
    void listDevices();
    // Closes any open device, opens the one named by the drop-down's edit field and purges its receive buffer.
    void openDevice();
    // Closes the open device, if any.
    void closeDevice();
    // Drains what the device sent, shows it in the list and writes it to the log file.
    void receiveData();
    // Sends the command field's text (with its byte escapes), then drains at once.
    void sendCommand();
    // A key typed in the command field: Enter ('\r') sends the command and empties the field.
    void commandKeyPress(char key);
    // Empties the status display and the list.
    void clearData();
    // The 200 ms poll: drains while a device is open, lists the devices otherwise.
    void tick();
    // Asks for a HEX file and flashes it. Ignored while a flashing runs (its pending messages may bring a click).
    void flashFirmware();

    // --- state the window shows ---

    // The status display's text; a carriage return starts a new line.
    const std::string& status() const { return status_; }
    const std::vector<std::string>& devices() const { return devices_; }
    const std::string& deviceText() const { return deviceText_; }
    void setDeviceText(std::string text) { deviceText_ = std::move(text); }
    // The command field, one byte per character.
    const std::string& commandText() const { return commandText_; }
    void setCommandText(std::string text) { commandText_ = std::move(text); }
    ReceivedLines& lines() { return lines_; }
    const ReceivedLines& lines() const { return lines_; }

    // The enabling rule as last applied: Open while no device is open; Close, Send and Flash Firmware while one is.
    bool openEnabled() const { return !enabledOpen_; }
    bool deviceButtonsEnabled() const { return enabledOpen_; }

    bool isOpen() const { return link_.isOpen(); }
    bool isFlashing() const { return flashing_; }

private:
    void setStatus(std::string text);
    void appendStatus(const std::string& text);
    void applyEnablingRule();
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
};

}  // namespace burner
