#include "flasher/Upload.h"

#include <cstring>
#include <memory>

namespace flasher {

namespace {

constexpr std::chrono::milliseconds kAnswerWait{1000};
constexpr std::string_view kChecksumErrorReply = "!Checksum error";
const std::string kNoVerdictText = "Error - Cant read boot loader answer to F command";

bool drainFailed(const Link& link) {
    return link.lastDrainError() == Drain::Error::statusFailed || link.lastDrainError() == Drain::Error::readFailed;
}

bool writeBytes(Link& link, std::span<const std::uint8_t> bytes) {
    unsigned written = 0;
    return link.write(bytes, written) == usb::ok;
}

bool writeByte(Link& link, std::uint8_t byte) {
    return writeBytes(link, std::span(&byte, 1));
}

}  // namespace

std::uint8_t imageChecksum(const FirmwareImage& image) {
    int sum = 0;
    for (int a = 0; a <= image.highestAddress; ++a) sum += image.bytes[static_cast<std::size_t>(a)];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

int packetCount(const FirmwareImage& image) {
    return image.highestAddress / 256 + 1;
}

std::array<std::uint8_t, kPacketSize> buildPacket(const FirmwareImage& image, int address) {
    std::array<std::uint8_t, kPacketSize> packet{};
    packet[0] = ':';
    packet[1] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    packet[2] = static_cast<std::uint8_t>(address & 0xFF);
    int last = std::min(address + static_cast<int>(kPacketDataSize) - 1, image.highestAddress);
    if (address >= 0 && last >= address)
        std::memcpy(packet.data() + 3, image.bytes.data() + address, static_cast<std::size_t>(last - address + 1));
    return packet;
}

int uploadImage(Link& link, const FirmwareImage& image) {
    if (link.write("Flash") != usb::ok) {
        link.say(kindError, "Error sending 'Flash' command (Jump to loader)");
        return flashJumpFailed;
    }
    link.say(kindProgress, "Initiating boot loader.");
    link.receiveData();

    if (!writeByte(link, 'I')) {
        link.say(kindError, "Error sending I command (Erase)");
        return flashEraseFailed;
    }
    link.say(kindProgress, "Erasing current firmware...");
    link.receiveData();
    link.say(kindProgress, "Firmware Erased.");

    int packets = 0;
    for (int address = 0; address <= image.highestAddress; address += static_cast<int>(kPacketDataSize)) {
        auto packet = buildPacket(image, address);
        if (!writeBytes(link, packet)) {
            link.say(kindError, "Error - Cant send data packet to FTDI");
            return flashPacketFailed;
        }
        ++packets;
        link.say(kindProgress, "Firmware upload: \r Packet = " + std::to_string(packets) + " ");
        link.receiveData();
        link.say(kindProgress, "Packed transmitted.");
    }
    link.say(kindProgress, "Image transmited OK.");

    const std::uint8_t end[2] = {'F', imageChecksum(image)};
    if (!writeBytes(link, end)) {
        link.say(kindError, "Error sending F command with checksum");
        return flashEndFailed;
    }
    link.sleep(kAnswerWait);
    link.receiveData();
    if (link.replyHead().find(kChecksumErrorReply) != std::string_view::npos) {
        link.say(kindError, "Checksum error !");
        return flashChecksumFailed;
    }
    if (drainFailed(link)) {
        link.say(kindError, kNoVerdictText);
        return flashNoVerdict;
    }
    return 0;
}

int flashFirmware(Link& link, const std::string& path) {
    if (!link.isOpen()) return flashNoDevice;
    auto image = std::make_unique<FirmwareImage>();
    if (int result = loadHexImage(path, *image, link.report(), HexTexts::loaderlib); result != 0) return result;
    link.say(kindProgress, "Image created.");

    int result = uploadImage(link, *image);
    if (result == flashChecksumFailed) result = uploadImage(link, *image);
    if (result != 0) return result;

    link.receiveData();
    link.say(kindProgress, "Firmware upload finished.");
    link.say(kindProgress, "Flush finished, new firmware started.");
    std::size_t answered = 0;
    bool unreadable = false;
    for (int query = 0; query < 2; ++query) {
        if (!writeByte(link, 'i')) {
            link.say(kindError, "Error sending i command");
            return flashChecksumFailed;
        }
        link.say(kindProgress, "Firmware version asked.");
        link.sleep(kAnswerWait);
        link.receiveData();
        answered += link.received().size();
        unreadable = unreadable || drainFailed(link);
    }
    // The boot loader's "no checksum error" is not proof enough: only the new firmware's answer is.
    if (answered == 0 || unreadable) {
        link.say(kindError, "Error - new firmware does not answer to i command");
        return flashSilent;
    }
    return 0;
}

int burnFirmware(Link& link, const std::string& path, const BurnerSteps& steps) {
    auto call = [](const auto& f, const auto&... args) {
        if (f) f(args...);
    };
    auto image = std::make_unique<FirmwareImage>();
    Report boxes = [&](int kind, const std::string& text) {
        if (kind == kindError) call(steps.errorBox, text);
    };
    if (int result = loadHexImage(path, *image, boxes, HexTexts::burnertool); result != 0) return result;
    call(steps.setStatus, "Image created - " + std::to_string(image->lineCount) + " rows read");

    int result = 0;  // the first failure; the steps go on after most of them
    auto fail = [&](int code, const std::string& box) {
        if (!box.empty()) call(steps.errorBox, box);
        if (result == 0) result = code;
    };
    auto afterStep = [&](bool processEvents) {
        call(steps.receive);
        if (processEvents) call(steps.processEvents);
    };

    if (link.write("Flash") != usb::ok)
        fail(flashJumpFailed, "Error sending 'Flash' command (Jump to loader)");
    else
        call(steps.setStatus, std::string("Initiating boot-loader."));
    afterStep(true);

    if (!writeByte(link, 'I'))
        fail(flashEraseFailed, "Error sending I command (Erase)");
    else
        call(steps.appendStatus, std::string("\rErasing current firmware."));
    afterStep(true);

    int packets = 0;
    for (int address = 0; address <= image->highestAddress; address += static_cast<int>(kPacketDataSize)) {
        if (!writeBytes(link, buildPacket(*image, address))) {
            call(steps.errorBox, std::string("Error - Cant send data packet to FTDI"));
            return flashPacketFailed;
        }
        ++packets;
        call(steps.setStatus, "Firmware upload: \rPacket = " + std::to_string(packets));
        afterStep(true);
    }
    call(steps.setStatus, "Image transmited OK - " + std::to_string(packets) + " packets");

    const std::uint8_t end[2] = {'F', imageChecksum(*image)};
    if (!writeBytes(link, end)) {
        fail(flashEndFailed, "Error sending F command with checksum");
        afterStep(true);
    } else {
        // Finished only once the boot loader's answer is read and holds no checksum error.
        call(steps.receive);
        if (link.replyHead().find(kChecksumErrorReply) != std::string_view::npos)
            fail(flashChecksumFailed, "Checksum error !");
        else if (link.lastDrainError() == Drain::Error::readFailed)
            fail(flashNoVerdict, {});  // the drain showed its own box
        else if (link.lastDrainError() == Drain::Error::statusFailed)
            fail(flashNoVerdict, kNoVerdictText);
        else
            call(steps.appendStatus, std::string("\rFirmware upload finished."));
        call(steps.processEvents);
    }

    if (!writeByte(link, 'i'))
        fail(flashChecksumFailed, "Error sending i command");
    else
        call(steps.appendStatus, std::string("\rFirmware version asked."));
    afterStep(false);
    return result;
}

}  // namespace flasher
