// The device module's eight parameter blocks that a record mirrors, listed once: their host functions, their
// exchange with the host and the ACQ_ and IMG_ variables that point into them.
#pragma once

#include <cstdint>
#include <string>

#include "host/HostApi.h"
#include "host/HostView.h"

namespace telectl {

class VariableTable;

/// RawOutput with a file name the record owns; the host only ever sees a pointer to it during a call.
struct RawOutputSettings {
    int32_t enabled = 0;
    int32_t mode = 0;
    std::string fileName;
};

/// FiltOutput with an owned file name.
struct FiltOutputSettings {
    int32_t chainIndex = 0;
    int32_t mode = 0;
    std::string fileName;
};

/// The blocks in the order loadvariables reads them and savevariables writes them.
enum class BlockId : uint8_t {
    AcqPars,
    AcqRepeat,
    RawOutput,
    FiltOutput,
    RepOutputPars,
    ImgPars,
    ImgRanges,
    IncIntegral
};
constexpr int kBlockCount = 8;
/// A new record reads the first five from the host (AcqPars up to RepOutputPars).
constexpr int kAcquisitionBlockCount = 5;

inline BlockId blockAt(int index) {
    return static_cast<BlockId>(index);
}

struct ParameterBlocks {
    // The host's records are packed; aligned here, their fields are naturally aligned too, so the variable table
    // may point at them.
    alignas(8) host::AcqPars acqPars{0, 1, 0.001};
    alignas(8) host::AcqRepeat acqRepeat{0, 1, 0.0};
    RawOutputSettings rawOutput;
    FiltOutputSettings filtOutput;
    alignas(8) host::RepOutputPars repOutputPars{0, 0, 0};
    alignas(8) host::ImgPars imgPars{0, 0, 0, 0};
    alignas(8) host::ImgRanges imgRanges{0.0, 0.0, 0.0, 0.0};
    alignas(8) host::IncIntegral incIntegral{0};
};

/// Where a record's blocks go: the host, the device module ("dtxctrlui" or "jdtxctrlui") and the device id.
struct BlockLink {
    host::HostView host;
    const char* module;
    int32_t deviceId;
};

/// Reads the block from the host: 0 and the block replaced, or the host's result and the block unchanged.
int32_t readBlock(const BlockLink& link, BlockId block, ParameterBlocks& blocks);
/// Sends the whole block (the device id, then its fields) with its Set function; the host's result.
int32_t writeBlock(const BlockLink& link, BlockId block, const ParameterBlocks& blocks);

/// The 24 ACQ_ and IMG_ variables, in their listing's terms, pointing into blocks; ACQ_FiltChain points at
/// filterChainName. All editable; each one's change sends its block, ACQ_FiltChain's selects the chain.
void addBlockVariables(VariableTable& table, ParameterBlocks& blocks, std::string& filterChainName);

}  // namespace telectl
