#pragma once

// The pixel configuration image: 65,536 pixels x 2 bytes, index row x 256 + column.
// Byte 0: bit 0 countEnable, bit 1 testPulseOff, bit 2 highGain, bits 3..7 the THL trim field.
// Byte 1: bits 0..4 the THH trim field; bits 5..7 are never changed.
// A trim field is active-low: its low four bits hold 15 - adjustment, its top bit is 1 for THRN off.

#include <cstdint>

#include "host/HostApi.h"

namespace trimlib {
/// Bytes of a whole image, as it is exchanged with the host.
using host::kPixelConfigBytes;
}  // namespace trimlib

namespace trimlib::pixel {

constexpr std::uint8_t kCountEnable = 0x01;
constexpr std::uint8_t kTestPulseOff = 0x02;
constexpr std::uint8_t kHighGain = 0x04;
constexpr std::uint8_t kTrimAllOnes = 31;   // adjustment 0, THRN off
constexpr std::uint8_t kThrnOffBit = 0x10;  // within the 5-bit field

inline std::uint8_t& flags(std::uint8_t* cfg, int i) {
    return cfg[2 * i];
}

inline bool counting(const std::uint8_t* cfg, int i) {
    return (cfg[2 * i] & kCountEnable) != 0;
}

inline void setCounting(std::uint8_t* cfg, int i, bool on) {
    cfg[2 * i] = static_cast<std::uint8_t>(on ? (cfg[2 * i] | kCountEnable) : (cfg[2 * i] & ~kCountEnable));
}

/// The 5-bit stored trim field of the selected threshold (0: THL, 1: THH).
inline std::uint8_t trimField(const std::uint8_t* cfg, int i, int select) {
    return select == 1 ? (cfg[2 * i + 1] & 0x1F) : static_cast<std::uint8_t>(cfg[2 * i] >> 3);
}

inline void setTrimField(std::uint8_t* cfg, int i, int select, std::uint8_t field) {
    field &= 0x1F;
    if (select == 1) {
        cfg[2 * i + 1] = static_cast<std::uint8_t>((cfg[2 * i + 1] & 0xE0) | field);
    } else {
        cfg[2 * i] = static_cast<std::uint8_t>((cfg[2 * i] & 0x07) | (field << 3));
    }
}

inline int adjustment(const std::uint8_t* cfg, int i, int select) {
    return (trimField(cfg, i, select) ^ 31) & 15;
}

inline void setAdjustment(std::uint8_t* cfg, int i, int select, int a) {
    const auto field = trimField(cfg, i, select);
    setTrimField(cfg, i, select, static_cast<std::uint8_t>((field & kThrnOffBit) | ((a ^ 31) & 15)));
}

inline bool thrnOn(const std::uint8_t* cfg, int i, int select) {
    return (trimField(cfg, i, select) & kThrnOffBit) == 0;
}

inline void setThrn(std::uint8_t* cfg, int i, int select, bool on) {
    const auto field = trimField(cfg, i, select);
    setTrimField(cfg, i, select, static_cast<std::uint8_t>(on ? (field & 15) : (field | kThrnOffBit)));
}

}  // namespace trimlib::pixel
