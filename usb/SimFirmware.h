// Firmware model of a simulated readout interface: what the interface's microcontroller answers to the bytes the
// host writes. Used by the "sim" backend and, on the far side of a pseudo-terminal, by the "serial" backend's tests.
//
// Running firmware (console): every write is one command (trailing CR/LF/blanks ignored):
//   "i"      -> the version line, e.g. "Lumetra2 USB firmware 1.0" then CR; after a flash it names the accepted image
//   "Flash"  -> "Boot loader ready" CR, and the boot loader takes over
//   binary   -> a command holding a byte other than printable ASCII, CR and LF comes back as it is (loopback)
//   other    -> "OK" CR
// In flood mode every console command other than "Flash" is answered with `floodBytes` bytes of text lines. With
// muteAfterFlash the firmware that an accepted flash started answers nothing at all.
//
// Boot loader (a byte stream, packets may arrive in pieces):
//   'I'                        -> erases (image reset), answers "Erased" CR
//   ':' hi lo + 256 data bytes -> stores the block at hi*256+lo (silently; "!Not erased" CR before an erase)
//   'F' sum                    -> sum == low 8 bits of all data bytes received since the erase: answers
//                                 "Checksum OK" CR, keeps the image and starts the firmware again; otherwise
//                                 "!Checksum error" CR and stays in the boot loader
//   a write that begins with "Flash" -> starts the boot loader over (as after a checksum error)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace usb {

struct SimFirmwareOptions {
    std::string version = "Lumetra2 USB firmware 1.0";
    int checksumErrors = 0;       // how many 'F' commands get "!Checksum error" whatever the sum; -1 = all of them
    std::size_t floodBytes = 0;   // > 0: flood mode, each console answer is this many bytes
    std::string dumpPath;         // when set, each accepted image is written to this file (see acceptedImage)
    bool muteAfterFlash = false;  // the firmware started by an accepted flash answers nothing
};

class SimFirmware {
public:
    enum class Mode { console, bootLoader };

    explicit SimFirmware(SimFirmwareOptions options = {});

    // Takes the bytes of one host write and returns what the firmware sends back in answer.
    std::vector<std::uint8_t> receive(std::span<const std::uint8_t> chunk);

    Mode mode() const { return mode_; }
    SimFirmwareOptions& options() { return options_; }

    // The last image the boot loader accepted: bytes from address 0 to the end of the highest packet received
    // (packets are 256 bytes, so a full image is 65,536 bytes); empty before the first accepted flash.
    const std::vector<std::uint8_t>& acceptedImage() const { return accepted_; }
    int checksumErrorsSent() const { return checksumErrorsSent_; }
    int packetsReceived() const { return packetsReceived_; }  // since the last erase

private:
    std::vector<std::uint8_t> console(std::span<const std::uint8_t> chunk);
    void bootLoaderByte(std::uint8_t byte, std::vector<std::uint8_t>& out);
    void finishPacket(std::vector<std::uint8_t>& out);
    void endWithChecksum(std::uint8_t sum, std::vector<std::uint8_t>& out);

    enum class Expect { command, packet, checksum };

    SimFirmwareOptions options_;
    Mode mode_ = Mode::console;
    Expect expect_ = Expect::command;
    bool erased_ = false;
    std::vector<std::uint8_t> memory_;  // 65,536 bytes while in the boot loader
    std::vector<std::uint8_t> packet_;
    std::size_t end_ = 0;  // end of the highest packet received since the erase
    unsigned sum_ = 0;
    int packetsReceived_ = 0;
    std::vector<std::uint8_t> accepted_;
    int imagesAccepted_ = 0;
    int checksumErrorsSent_ = 0;
};

}  // namespace usb
