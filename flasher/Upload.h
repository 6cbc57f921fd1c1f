// Boot loader upload: sends a firmware image through the interface's boot loader ("Flash", 'I', 259-byte packets,
// 'F' with the checksum) and queries the new firmware's version.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "flasher/HexImage.h"
#include "flasher/Link.h"

namespace flasher {

inline constexpr std::size_t kPacketSize = 259;
inline constexpr std::size_t kPacketDataSize = 256;

// Result codes besides the loader's 0 and -1 to -8.
inline constexpr int flashNoDevice = -1;
inline constexpr int flashJumpFailed = -9;       // "Flash" not written
inline constexpr int flashEraseFailed = -10;     // 'I' not written
inline constexpr int flashPacketFailed = -11;    // a data packet not written
inline constexpr int flashEndFailed = -12;       // 'F' + checksum not written
inline constexpr int flashChecksumFailed = -13;  // checksum error (twice), or a version query not written
inline constexpr int flashNoVerdict = -14;       // the boot loader's answer to 'F' could not be read
inline constexpr int flashSilent = -15;          // the new firmware did not answer the version queries

// Low 8 bits of the sum of image bytes 0 to highestAddress.
std::uint8_t imageChecksum(const FirmwareImage& image);
// The 259-byte packet starting at `address` (a multiple of 256): ':' address high, address low, the image bytes up
// to highestAddress, zero padding.
std::array<std::uint8_t, kPacketSize> buildPacket(const FirmwareImage& image, int address);

// The boot loader's answer to 'F' as the last drain received it: a checksum error when "!Checksum error" is anywhere
// in what was received (other lines the interface sends around it do not hide it); unknown when it is not there
// but the drain stopped before the queue was empty (a full buffer, a failed status query or read), so that the
// answer may lie in what was not read.
enum class Verdict { accepted, checksumError, unknown };
Verdict bootLoaderVerdict(const Link& link);

// Whether two drains both hold one text line: the answer of a firmware asked the same question twice, where bytes
// an interface sends unasked differ from drain to drain.
bool answeredAlike(const Drain& first, const Drain& second);

// One pass of the exchange on the link's handle; 0, or -9 to -14. Reports progress (kind 1), errors (kind 2) and
// the drained replies (kind 0); sleeps 1,000 ms after 'F'. -13 ("Checksum error !") when the verdict is a checksum
// error, -14 ("Error - Cant read boot loader answer to F command") when it is unknown.
int uploadImage(Link& link, const FirmwareImage& image);

// The whole procedure of the JNI library: -1 when no device is open (the file is not touched); the loader's code
// when the file does not load; "Image created."; uploadImage, once more after a -13; then "Firmware upload
// finished.", "Flush finished, new firmware started." and two version queries ('i', 1,000 ms, drain). Success
// means the new firmware answered: -15 ("Error - new firmware does not answer to i command") unless the two answers
// hold the same line (answeredAlike).
int flashFirmware(Link& link, const std::string& path);

// What the window program does between and after the steps of its own flashing sequence.
struct BurnerSteps {
    std::function<void(const std::string& text)> errorBox;      // modal box: message "Error", title `text`
    std::function<void(const std::string& text)> setStatus;     // replace the status display
    std::function<void(const std::string& text)> appendStatus;  // append to the status display
    std::function<void()> receive;        // drain and show what the device sent (its own ReceiveDataClick)
    std::function<void()> processEvents;  // let the window handle pending messages
};

// The window program's flashing: loads `path` with its texts (an error shows its box and ends, returning the
// loader's code), shows "Image created - <lines> rows read", then runs the exchange: a failed "Flash", 'I', 'F'
// or 'i' write shows its box and the sequence goes on; a failed packet shows its box and ends with -11. After
// every step `receive` and then (except after the version query) `processEvents`. No waits, no repeat, one version
// query. The answer to 'F' is judged as bootLoaderVerdict does: a checksum error shows the box "Checksum error !"
// (-13), an unknown verdict the box "Error - Cant read boot loader answer to F command" unless the drain showed its
// own read error (-14); either way "Firmware upload finished." is not shown. Returns 0 when every step went out and
// the boot loader accepted the image, otherwise the code of the first failure.
int burnFirmware(Link& link, const std::string& path, const BurnerSteps& steps);

}  // namespace flasher
