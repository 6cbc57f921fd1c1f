/*
 * Holds the flash utility's state and behaviour without any widgets: the device link, status text,
 * device list, field texts, received lines and the flashing flag. Each user action arrives as a
 * method call, reads the window's fields through the hooks where needed, acts on the link, and
 * reports back by updating status and calling hooks. While a firmware burn runs, flashing_ turns
 * other actions away and disables their controls, and a close asked for meanwhile waits until the
 * burn ends. Each drain of received data adds to the lines and is written to the log file.
 */
#include "burnertool/core/FlashUtility.h"

#include <cstdio>
#include <utility>

#include "burnertool/core/CommandBytes.h"
#include "flasher/Upload.h"

namespace burner {

namespace {

const std::string kError = "Error";

}  // namespace

FlashUtility::FlashUtility(usb::UsbDriver& driver, Dialogs& dialogs, WindowHooks& hooks, std::string logPath,
                           flasher::Sleeper sleeper)
    : dialogs_(dialogs), hooks_(hooks), logPath_(std::move(logPath)), link_(driver, {}, std::move(sleeper)) {}

FlashUtility::~FlashUtility() = default;

void FlashUtility::setStatus(std::string text) {
    status_ = std::move(text);
    hooks_.statusChanged();
}

void FlashUtility::appendStatus(const std::string& text) {
    status_ += text;
    hooks_.statusChanged();
}

std::string FlashUtility::shownStatus() const {
    std::string shown = status_;
    for (char& c : shown)
        if (c == '\r') c = '\n';
    return shown;
}

void FlashUtility::applyEnablingRule() {
    // enabledOpen_ caches the link state, so enabled() answers without querying the link.
    enabledOpen_ = link_.isOpen();
    hooks_.enablingChanged();
}

bool FlashUtility::enabled(Control control) const {
    switch (control) {
        case Control::BttnOpen:
            // Open and the link-dependent buttons exclude each other; while flashing, only
            // controls falling to the default stay enabled.
            return !enabledOpen_ && !flashing_;
        case Control::BttnClose:
        case Control::BttnSend:
        case Control::ButtonSendFile:
            return enabledOpen_ && !flashing_;
        case Control::ComboDeviceName:
            return !flashing_;
        default:
            return true;
    }
}

void FlashUtility::setFlashing(bool flashing) {
    flashing_ = flashing;
    hooks_.enablingChanged();
}

void FlashUtility::readFields() {
    // A hook returning nullopt leaves the stored text unchanged.
    if (auto text = hooks_.fieldText(Control::ComboDeviceName)) deviceText_ = std::move(*text);
    if (auto text = hooks_.fieldText(Control::EditCommand)) commandText_ = std::move(*text);
}

void FlashUtility::start() {
    refreshDevices();
    // With no device nothing is opened; otherwise the first listed device is put into the field
    // and opened.
    if (devices_.empty()) return;
    deviceText_ = devices_.front();
    hooks_.deviceTextChanged();
    openDevice();
}

void FlashUtility::listDevices() {
    if (flashing_) return;
    refreshDevices();
}

void FlashUtility::refreshDevices() {
    unsigned count = 0;
    if (link_.listDeviceCount(count) != usb::ok) {
        setStatus("Couldn't get number of devices\rFT_ListDevices failed");
        return;
    }
    setStatus("Number of connected devices = " + std::to_string(count));
    if (count == 0) return;  // the drop-down keeps its entries

    std::vector<std::string> descriptions;
    if (link_.listAllDescriptions(count, descriptions) != usb::ok) {
        appendStatus("\rCouldn't get list of devices\rFT_ListDevices failed");
        return;
    }
    // The numbered list grows from the count line, e.g. "Number of connected devices = 2\r1. A\r2.
    // B".
    std::string listed = status_;
    for (std::size_t j = 0; j < descriptions.size(); ++j)
        listed += "\r" + std::to_string(j + 1) + ". " + descriptions[j];
    // An unchanged list leaves the drop-down alone, so that an open one stays open as it is.
    if (descriptions != devices_) {
        devices_ = std::move(descriptions);
        hooks_.devicesChanged();
    }
    setStatus(std::move(listed));
}

void FlashUtility::openDevice() {
    if (flashing_) return;
    readFields();
    // Releases any open handle first, so opening another device never leaves the old one open.
    closeDevice();
    bool opened = link_.openHandle(deviceText_) == usb::ok;
    setStatus("Device \"" + deviceText_ + "\"" + (opened ? " opened succesfully" : " couldnt be opened"));
    // Also after a failed open: there is no handle to purge, and the box says so.
    if (link_.purge(usb::purgeRx) != usb::ok) dialogs_.errorBox(kError, "Can purge FTDI buffers.");
    // Without time-outs a write to an interface that stopped reading waits as long as the driver lets it.
    if (opened && link_.setTimeouts(flasher::kLinkTimeoutMs, flasher::kLinkTimeoutMs) != usb::ok)
        dialogs_.errorBox(kError, "Can set FTDI time-outs.");
    // Runs whether or not the open succeeded, so Open stays enabled after a failure.
    applyEnablingRule();
}

void FlashUtility::closeDevice() {
    if (flashing_) return;
    if (link_.isOpen()) {
        // The handle is gone either way: a device that fails to close counts as closed.
        if (link_.closeHandle() != usb::ok)
            dialogs_.errorBox("Error closing device", kError);
        else
            setStatus("Device was closed succesfully");
    }
    applyEnablingRule();
}

void FlashUtility::receiveData() {
    // A box below runs a nested message loop whose timer ticks would drain into the buffer still being shown.
    if (receiving_) return;
    // receiving_ is cleared only at the end, so any nested call before then returns at once.
    receiving_ = true;
    flasher::Drain drain = link_.drain();
    std::vector<std::uint8_t> bytes(link_.received().begin(), link_.received().end());
    if (drain.error == flasher::Drain::Error::bufferFull) {
        // Only this error pauses the timer, which resumes once the box is closed.
        hooks_.setTimerRunning(false);
        dialogs_.errorBox("Error - buffer is full", kError);
        hooks_.setTimerRunning(true);
    } else if (drain.error == flasher::Drain::Error::readFailed) {
        dialogs_.errorBox("Error: Buffer is not empty but reading failed!", kError);
    }
    if (drain.count > 0) {
        lines_.trimTo(kMaxReceivedLines);
        // Taken before the binary marker adds a line, so a drain that yields no lines selects
        // nothing.
        bool select = !drain.lines.empty();
        if (drain.binary) drain.lines.emplace_back();  // the dump and its byte count, then an empty line
        lines_.append(std::move(drain.lines));
        if (select) hooks_.lastLineSelected();
        // The log is opened with "wb" on each drain, so it holds only the latest drain's bytes.
        writeLog(bytes);
    }
    receiving_ = false;
}

void FlashUtility::writeLog(const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(logPath_.c_str(), "wb");
    if (!file) {
        dialogs_.errorBox("Error - coldn't open output.log file", kError);
        return;
    }
    std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    // A buffered write can still fail when the file is closed (a full disk).
    bool closed = std::fclose(file) == 0;
    if (written < bytes.size() || !closed) dialogs_.errorBox("Error - write to disk failed", kError);
}

void FlashUtility::sendCommand() {
    if (flashing_) return;
    readFields();
    std::vector<std::uint8_t> bytes = commandBytes(commandText_);
    unsigned written = 0;
    if (link_.write(bytes, written) != usb::ok)
        dialogs_.errorBox(kError, kError);
    else
        setStatus(std::to_string(written) + " bytes written");
    // The reply is read right after the write, whether or not the write succeeded.
    receiveData();
}

bool FlashUtility::commandKeyPress(char key) {
    if (key != '\r') return false;
    // '\r' is consumed even while flashing, so the field never receives it.
    if (flashing_) return true;
    sendCommand();
    // The field is emptied after each send; commandTextChanged pushes the empty text to the
    // window.
    commandText_.clear();
    hooks_.commandTextChanged();
    return true;
}

void FlashUtility::clearData() {
    setStatus({});
    lines_.clear();
}

void FlashUtility::tick() {
    // While open, each tick drains data; otherwise it re-lists devices so newly connected ones
    // appear.
    if (link_.isOpen())
        receiveData();
    else
        refreshDevices();
}

void FlashUtility::flashFirmware() {
    if (flashing_) return;
    // From the dialog on: its own message loop would otherwise let a click reach the device before the file is
    // chosen.
    setFlashing(true);
    std::optional<std::string> path = dialogs_.openFile(kOpenDialogTitle, kOpenDialogFilter);
    if (path) {
        flasher::BurnerSteps steps;
        // The burn reports through these steps, so its status and received data reach the window
        // as with the buttons, and processEvents keeps the window responsive.
        steps.errorBox = [this](const std::string& text) { dialogs_.errorBox(kError, text); };
        steps.setStatus = [this](const std::string& text) { setStatus(text); };
        steps.appendStatus = [this](const std::string& text) { appendStatus(text); };
        steps.receive = [this] { receiveData(); };
        steps.processEvents = [this] { hooks_.processEvents(); };
        flasher::burnFirmware(link_, *path, steps);
    }
    // Also runs after a cancelled dialog, so the controls are enabled again.
    setFlashing(false);
    // Comes after setFlashing(false), so the closeEvent that closeWindow triggers finds
    // closeRequested returning true.
    if (closePending_) {
        closePending_ = false;
        hooks_.closeWindow();
    }
}

void FlashUtility::click(Control control) {
    // A click on a disabled control does nothing.
    if (!enabled(control)) return;
    switch (control) {
        case Control::BttnOpen:
            openDevice();
            break;
        case Control::BttnClose:
            closeDevice();
            break;
        case Control::BttnClearData:
            clearData();
            break;
        case Control::BttnSend:
            sendCommand();
            break;
        case Control::ButtonSendFile:
            flashFirmware();
            break;
        default:
            break;
    }
}

bool FlashUtility::closeRequested() {
    // The window may close at once unless a burn is running; then the request is recorded and
    // refused.
    if (!flashing_) return true;
    closePending_ = true;
    return false;
}

}  // namespace burner
