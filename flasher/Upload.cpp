#include "flasher/Upload.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace flasher {

namespace {

constexpr std::chrono::milliseconds kAnswerWait{1000};
constexpr std::string_view kChecksumErrorReply = "!Checksum error";

// What can go wrong in the exchange, with the code and the text it ends with: a write of each step, then the
// answers.
enum class Failure { jump, erase, packet, end, version, checksum, noVerdict, noVersion };
struct FailureText {
    int code;
    const char* text;
};
constexpr FailureText kFailures[] = {
    {flashJumpFailed, "Error sending 'Flash' command (Jump to loader)"},
    {flashEraseFailed, "Error sending I command (Erase)"},
    {flashPacketFailed, "Error - Cant send data packet to FTDI"},
    {flashEndFailed, "Error sending F command with checksum"},
    {flashChecksumFailed, "Error sending i command"},
    {flashChecksumFailed, "Checksum error !"},
    {flashNoVerdict, "Error - Cant read boot loader answer to F command"},
    {flashSilent, "Error - new firmware does not answer to i command"},
};
const FailureText& textOf(Failure failure) {
    return kFailures[static_cast<int>(failure)];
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

Verdict bootLoaderVerdict(const Link& link) {
    // Everything the drain received counts, whatever else the interface sent around the answer.
    auto bytes = link.received();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.find(kChecksumErrorReply) != std::string_view::npos) return Verdict::checksumError;
    // A drain that stopped early may have left the answer unread.
    if (link.lastDrainError() != Drain::Error::none) return Verdict::unknown;
    return Verdict::accepted;
}

bool answeredAlike(const Drain& first, const Drain& second) {
    if (first.binary || second.binary) return false;
    return std::any_of(first.lines.begin(), first.lines.end(), [&](const std::string& line) {
        return !line.empty() && std::find(second.lines.begin(), second.lines.end(), line) != second.lines.end();
    });
}

namespace {

// What one program does around the exchange's steps.
struct ExchangeHooks {
    // A step's bytes went out (Failure names the step; `packets`: the packets sent so far).
    std::function<void(Failure step, int packets)> sent;
    // A step failed; true goes on with the next step, false ends the exchange with the failure's code.
    std::function<bool(Failure failure)> failed;
    // All packets went out.
    std::function<void(int packets)> imageSent;
    // 'F' went out: wait for the boot loader's answer and drain it.
    std::function<void()> awaitVerdict;
    // The answer holds no checksum error and was read whole.
    std::function<void()> accepted;
};

// "Flash", 'I', the packets, 'F' with the checksum, and the boot loader's verdict. Returns 0, the code of the
// failure that ended the exchange, or else of the first failure the hooks let pass.
int bootLoaderExchange(Link& link, const FirmwareImage& image, const ExchangeHooks& hooks) {
    int result = 0;
    // The step's outcome; false when it ends the exchange.
    auto step = [&](Failure which, bool done, int packets) {
        if (done) {
            hooks.sent(which, packets);
            return true;
        }
        const bool goOn = hooks.failed(which);
        if (!goOn || result == 0) result = textOf(which).code;
        return goOn;
    };
    if (!step(Failure::jump, link.write("Flash") == usb::ok, 0)) return result;
    if (!step(Failure::erase, writeByte(link, 'I'), 0)) return result;
    int packets = 0;
    for (int address = 0; address <= image.highestAddress; address += static_cast<int>(kPacketDataSize)) {
        const bool written = writeBytes(link, buildPacket(image, address));
        if (written) ++packets;
        if (!step(Failure::packet, written, packets)) return result;
    }
    hooks.imageSent(packets);
    const std::uint8_t end[2] = {'F', imageChecksum(image)};
    const bool ended = writeBytes(link, end);
    if (!step(Failure::end, ended, packets) || !ended) return result;
    hooks.awaitVerdict();
    switch (bootLoaderVerdict(link)) {
        case Verdict::checksumError:
            step(Failure::checksum, false, packets);
            break;
        case Verdict::unknown:
            step(Failure::noVerdict, false, packets);
            break;
        case Verdict::accepted:
            hooks.accepted();
            break;
    }
    return result;
}

}  // namespace

int uploadImage(Link& link, const FirmwareImage& image) {
    ExchangeHooks hooks;
    hooks.sent = [&](Failure step, int packets) {
        if (step == Failure::jump) {
            link.say(kindProgress, "Initiating boot loader.");
            link.receiveData();
        } else if (step == Failure::erase) {
            link.say(kindProgress, "Erasing current firmware...");
            link.receiveData();
            link.say(kindProgress, "Firmware Erased.");
        } else if (step == Failure::packet) {
            link.say(kindProgress, "Firmware upload: \r Packet = " + std::to_string(packets) + " ");
            link.receiveData();
            link.say(kindProgress, "Packed transmitted.");
        }
    };
    hooks.failed = [&](Failure failure) {
        link.say(kindError, textOf(failure).text);
        return false;
    };
    hooks.imageSent = [&](int) { link.say(kindProgress, "Image transmited OK."); };
    hooks.awaitVerdict = [&] {
        link.sleep(kAnswerWait);
        link.receiveData();
    };
    hooks.accepted = [] {};
    return bootLoaderExchange(link, image, hooks);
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
    Drain answers[2];
    for (Drain& answer : answers) {
        if (!writeByte(link, 'i')) {
            link.say(kindError, textOf(Failure::version).text);
            return textOf(Failure::version).code;
        }
        link.say(kindProgress, "Firmware version asked.");
        link.sleep(kAnswerWait);
        answer = link.receiveData();
    }
    // The boot loader's "no checksum error" is not proof enough, and bytes the interface sends unasked are no
    // answer: the new firmware's version is the line that both queries brought back.
    if (!answeredAlike(answers[0], answers[1])) {
        link.say(kindError, textOf(Failure::noVersion).text);
        return textOf(Failure::noVersion).code;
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

    auto afterStep = [&](bool processEvents) {
        call(steps.receive);
        if (processEvents) call(steps.processEvents);
    };
    ExchangeHooks hooks;
    hooks.sent = [&](Failure step, int packets) {
        if (step == Failure::jump) {
            call(steps.setStatus, std::string("Initiating boot-loader."));
            afterStep(true);
        } else if (step == Failure::erase) {
            call(steps.appendStatus, std::string("\rErasing current firmware."));
            afterStep(true);
        } else if (step == Failure::packet) {
            call(steps.setStatus, "Firmware upload: \rPacket = " + std::to_string(packets));
            afterStep(true);
        }
    };
    hooks.failed = [&](Failure failure) {
        // A drain that could not read has shown its own box.
        if (failure != Failure::noVerdict || link.lastDrainError() != Drain::Error::readFailed)
            call(steps.errorBox, std::string(textOf(failure).text));
        if (failure == Failure::packet) return false;
        // Any other failed write shows its box and the sequence goes on.
        if (failure == Failure::jump || failure == Failure::erase || failure == Failure::end) afterStep(true);
        return true;
    };
    hooks.imageSent = [&](int packets) {
        call(steps.setStatus, "Image transmited OK - " + std::to_string(packets) + " packets");
    };
    bool judged = false;
    hooks.awaitVerdict = [&] {
        judged = true;
        call(steps.receive);
    };
    hooks.accepted = [&] { call(steps.appendStatus, std::string("\rFirmware upload finished.")); };
    int result = bootLoaderExchange(link, *image, hooks);
    if (result == flashPacketFailed) return result;
    if (judged) call(steps.processEvents);

    if (!writeByte(link, 'i')) {
        call(steps.errorBox, std::string(textOf(Failure::version).text));
        if (result == 0) result = textOf(Failure::version).code;
    } else {
        call(steps.appendStatus, std::string("\rFirmware version asked."));
    }
    afterStep(false);
    return result;
}

}  // namespace flasher
