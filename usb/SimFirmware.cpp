/*
 * Models the readout interface's microcontroller: receive takes the bytes of one host write and
 * returns the bytes sent back. In console mode the whole write is one command, handled by console;
 * in boot-loader mode bytes go one at a time through bootLoaderByte, whose expect_ state lets a
 * packet or checksum span several writes. finishPacket stores each complete 258-byte packet in
 * memory_ and adds its data bytes to sum_. endWithChecksum compares sum_ with the sent sum; on a
 * match it keeps the image and returns to the console. erased_ gates both packets and checksums,
 * and memory_ is released on an accepted checksum.
 */
#include "usb/SimFirmware.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace usb {

namespace {

constexpr std::size_t kMemorySize = 65536;
constexpr std::size_t kPacketBody = 258;  // address high, address low, 256 data bytes

// Every line answer ends in CR only, with no LF or terminating zero.
void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\r');
}

// Only the first five bytes are compared, so "FlashI" matches too; a shorter write never does.
bool startsWithFlash(std::span<const std::uint8_t> chunk) {
    constexpr std::string_view flash = "Flash";
    if (chunk.size() < flash.size()) return false;
    return std::string_view(reinterpret_cast<const char*>(chunk.data()), flash.size()) == flash;
}

}  // namespace

SimFirmware::SimFirmware(SimFirmwareOptions options) : options_(std::move(options)) {}

std::vector<std::uint8_t> SimFirmware::receive(std::span<const std::uint8_t> chunk) {
    if (mode_ == Mode::console) return console(chunk);
    std::vector<std::uint8_t> out;
    // Checked only between commands, so "Flash" inside a packet or in the checksum byte is taken
    // as data.
    if (expect_ == Expect::command && startsWithFlash(chunk)) {
        // Asked to start over, e.g. after a checksum error: the boot loader waits for a fresh erase.
        erased_ = false;
        append(out, "Boot loader ready");
        // The rest of the write still reaches the boot loader: "FlashI" answers "Boot loader
        // ready" CR then "Erased" CR.
        chunk = chunk.subspan(5);
    }
    for (std::uint8_t byte : chunk) bootLoaderByte(byte, out);
    return out;
}

std::vector<std::uint8_t> SimFirmware::console(std::span<const std::uint8_t> chunk) {
    // The trimmed view is used only for comparisons; a loopback echoes the original chunk,
    // trailing CR included.
    std::string_view command(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    while (!command.empty() && (command.back() == '\r' || command.back() == '\n' || command.back() == ' '))
        command.remove_suffix(1);
    std::vector<std::uint8_t> out;
    // Tested before "Flash", so muted firmware cannot even be put back into the boot loader.
    if (options_.muteAfterFlash && imagesAccepted_ > 0) return out;
    if (command == "Flash") {
        mode_ = Mode::bootLoader;
        expect_ = Expect::command;
        erased_ = false;
        append(out, "Boot loader ready");
        return out;
    }
    // Flood comes before "i", so it answers that too. Lines "FLOOD 00000000" CR are 15 bytes: for
    // 500,000 bytes the loop stops at 33,334 lines (500,010 bytes), and the resize cuts the last
    // line after 5 bytes.
    if (options_.floodBytes > 0) {
        out.reserve(options_.floodBytes);
        char line[32];
        for (unsigned n = 0; out.size() < options_.floodBytes; ++n) {
            int len = std::snprintf(line, sizeof line, "FLOOD %08u\r", n);
            out.insert(out.end(), line, line + len);
        }
        out.resize(options_.floodBytes);
        return out;
    }
    if (command == "i") {
        std::string version = options_.version;
        // The checksum sums every byte of accepted_, including 0xFF fill between packets, so it
        // can differ from the boot loader's sum_, which counts only received data.
        if (imagesAccepted_ > 0) {
            unsigned sum = 0;
            for (std::uint8_t b : accepted_) sum += b;
            char tail[64];
            std::snprintf(tail, sizeof tail, " (image %zu bytes, checksum 0x%02x)", accepted_.size(), sum & 0xFFu);
            version += tail;
        }
        append(out, version);
        return out;
    }
    auto text = [](std::uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n'; };
    // An empty write passes all_of and gets "OK".
    if (!std::all_of(chunk.begin(), chunk.end(), text)) return {chunk.begin(), chunk.end()};
    append(out, "OK");
    return out;
}

void SimFirmware::bootLoaderByte(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    switch (expect_) {
        case Expect::packet:
            packet_.push_back(byte);
            // A packet completes at 258 bytes however many writes carried them; its bytes are not
            // interpreted, so 'I' or 'F' inside the data are stored.
            if (packet_.size() == kPacketBody) finishPacket(out);
            return;
        case Expect::checksum:
            // Reset before the check, so whether it passes or fails the next byte is read as a
            // command.
            expect_ = Expect::command;
            endWithChecksum(byte, out);
            return;
        case Expect::command:
            break;
    }
    // Refills memory with 0xFF and resets end_, sum_ and the packet count, so an 'I' sent
    // mid-flash discards everything received so far.
    if (byte == 'I') {
        memory_.assign(kMemorySize, 0xFF);
        end_ = 0;
        sum_ = 0;
        packetsReceived_ = 0;
        erased_ = true;
        append(out, "Erased");
    } else if (byte == ':') {
        packet_.clear();
        expect_ = Expect::packet;
    } else if (byte == 'F') {
        expect_ = Expect::checksum;
    }
    // Anything else is line noise to a boot loader and is ignored.
}

void SimFirmware::finishPacket(std::vector<std::uint8_t>& out) {
    expect_ = Expect::command;
    // The packet is dropped unstored and unsummed.
    if (!erased_) {
        append(out, "!Not erased");
        return;
    }
    // Hi and lo bytes 0x12 0x34 give address 0x1234. A packet at 0xFF80 stores only 128 bytes, but
    // all 256 add to sum_.
    std::size_t address = (std::size_t{packet_[0]} << 8) | packet_[1];
    for (std::size_t i = 0; i < 256; ++i) {
        std::uint8_t b = packet_[2 + i];
        sum_ += b;
        if (address + i < kMemorySize) memory_[address + i] = b;
    }
    // end_ keeps the highest end seen, so the image length follows the highest packet, not the
    // last one.
    std::size_t end = address + 256 < kMemorySize ? address + 256 : kMemorySize;
    if (end > end_) end_ = end;
    ++packetsReceived_;
}

void SimFirmware::endWithChecksum(std::uint8_t sum, std::vector<std::uint8_t>& out) {
    // Taken before the decrement: a count of 1 forces this check, and -1 never changes, so it
    // forces every check.
    bool forced = options_.checksumErrors != 0;
    if (options_.checksumErrors > 0) --options_.checksumErrors;
    // Only the low 8 bits count: received data summing to 0x1234 needs sum byte 0x34.
    if (forced || !erased_ || (sum_ & 0xFFu) != sum) {
        // sum_ is not reset on an error, so packets sent again without a new 'I' add to the old
        // total.
        ++checksumErrorsSent_;
        append(out, "!Checksum error");
        return;
    }
    // With no packets since the erase, end_ is 0 and a sum byte of 0 accepts an empty image.
    accepted_.assign(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(end_));
    ++imagesAccepted_;
    // The file is truncated on each accepted flash; a failed write only goes to stderr and the
    // answer is still "Checksum OK".
    if (!options_.dumpPath.empty()) {
        std::ofstream dump(options_.dumpPath, std::ios::binary | std::ios::trunc);
        dump.write(reinterpret_cast<const char*>(accepted_.data()), static_cast<std::streamsize>(accepted_.size()));
        if (!dump) std::fprintf(stderr, "sim firmware: cannot write flash dump %s\n", options_.dumpPath.c_str());
    }
    // The next flash needs "Flash" and 'I' again, since erased_ is cleared and memory_ is freed.
    mode_ = Mode::console;
    erased_ = false;
    memory_.clear();
    memory_.shrink_to_fit();
    append(out, "Checksum OK");
}

}  // namespace usb
