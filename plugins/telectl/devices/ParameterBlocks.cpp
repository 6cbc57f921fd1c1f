/*
 * Keeps one table that maps each BlockId to its host Get and Set function names and to a read and
 * write function built for the matching ParameterBlocks member, so readBlock and writeBlock are a
 * single lookup. The toReceive, accept and toSend overloads convert between the mirrors and the
 * host records. They copy a record as it is, except for RawOutput and FiltOutput, whose file name
 * the mirror holds as a std::string while the host record carries a character pointer.
 * addBlockVariables registers the ACQ_ and IMG_ variables, which point straight into those
 * mirrors, and gives each one a change action that sends its owning block.
 */
#include "plugins/telectl/devices/ParameterBlocks.h"

#include <cfloat>

#include "host/FrameFileName.h"
#include "plugins/telectl/devices/VariableTable.h"

namespace telectl {
namespace {

// The host record as a Get hands it over (the mirror itself for blocks without text), and as a Set sends it.
template <class Block>
Block toReceive(const Block& mirror) {
    // A Get receives a copy of the mirror, not the mirror itself, so a failed call leaves the
    // mirror as it was; accept copies the result in only on success.
    return mirror;
}
// The file name pointer starts out null, and the host fills it in during Get; accept treats a null
// that is still there as an empty name.
host::RawOutput toReceive(const RawOutputSettings& mirror) {
    return {mirror.enabled, mirror.mode, nullptr};
}
host::FiltOutput toReceive(const FiltOutputSettings& mirror) {
    return {mirror.chainIndex, mirror.mode, nullptr};
}

// For blocks without text, accepting is a plain copy of the whole record.
template <class Block>
void accept(Block& mirror, const Block& received) {
    mirror = received;
}
void accept(RawOutputSettings& mirror, const host::RawOutput& received) {
    mirror.enabled = received.enabled;
    mirror.mode = received.mode;
    // A null file name becomes an empty string, because building a std::string from a null pointer
    // is undefined.
    mirror.fileName = received.fileName ? received.fileName : "";
}
void accept(FiltOutputSettings& mirror, const host::FiltOutput& received) {
    mirror.chainIndex = received.chainIndex;
    mirror.mode = received.mode;
    mirror.fileName = received.fileName ? received.fileName : "";
}

// The host sees our own zero-terminated copy of a file name, valid for the whole call; it copies what it keeps.
template <class Block>
Block toSend(const Block& mirror, std::string&) {
    // Blocks without text need no buffer, so the text argument is ignored.
    return mirror;
}
host::RawOutput toSend(const RawOutputSettings& mirror, std::string& text) {
    // The name is copied into the caller's string so the pointer sent to the host is
    // zero-terminated and stays valid for as long as that string lives.
    text = mirror.fileName;
    return {mirror.enabled, mirror.mode, text.data()};
}
host::FiltOutput toSend(const FiltOutputSettings& mirror, std::string& text) {
    text = mirror.fileName;
    return {mirror.chainIndex, mirror.mode, text.data()};
}

template <auto Member>
int32_t readMember(const BlockLink& link, const char* function, ParameterBlocks& blocks) {
    // Member is a pointer to a ParameterBlocks member, so each instantiation reads exactly one
    // block.
    auto& mirror = blocks.*Member;
    auto received = toReceive(mirror);
    int32_t id = link.deviceId;
    // The device id goes by address as the first argument and the record as the second; the mirror
    // is replaced only when the host returns 0.
    const int32_t result = link.host.callFunction(link.module, function, &id, &received);
    if (result == 0) accept(mirror, received);
    return result;
}

template <auto Member>
int32_t writeMember(const BlockLink& link, const char* function, const ParameterBlocks& blocks) {
    // text is declared before the record so that the file name pointer inside the record stays
    // valid through callFunction.
    std::string text;
    // decltype(toReceive(...)) picks the host record type, for example host::RawOutput for
    // RawOutputSettings and the block's own type otherwise. The device id and the block travel
    // together as one SetRecord, and no second argument is passed.
    auto record = host::SetRecord<decltype(toReceive(blocks.*Member))>{link.deviceId, toSend(blocks.*Member, text)};
    return link.host.callFunction(link.module, function, &record, nullptr);
}

// One row per block: its id, the Get and Set function names, and the read and write functions
// built for its member.
struct BlockRow {
    BlockId id;
    const char* get;
    const char* set;
    int32_t (*read)(const BlockLink&, const char*, ParameterBlocks&);
    int32_t (*write)(const BlockLink&, const char*, const ParameterBlocks&);
};

template <auto Member>
constexpr BlockRow row(BlockId id, const char* get, const char* set) {
    // Each row takes the addresses of the two template functions built for Member, which lets a
    // plain function pointer dispatch on the block.
    return {id, get, set, &readMember<Member>, &writeMember<Member>};
}

// Indexed by the value of BlockId, as rowsInOrder checks.
constexpr BlockRow kBlocks[kBlockCount] = {
    row<&ParameterBlocks::acqPars>(BlockId::AcqPars, "GetAcqPars", "SetAcqPars"),
    row<&ParameterBlocks::acqRepeat>(BlockId::AcqRepeat, "GetAcqRepeat", "SetAcqRepeat"),
    row<&ParameterBlocks::rawOutput>(BlockId::RawOutput, "GetRawOutput", "SetRawOutput"),
    row<&ParameterBlocks::filtOutput>(BlockId::FiltOutput, "GetFiltOutput", "SetFiltOutput"),
    row<&ParameterBlocks::repOutputPars>(BlockId::RepOutputPars, "GetRepOutputPars", "SetRepOutputPars"),
    row<&ParameterBlocks::imgPars>(BlockId::ImgPars, "GetImgPars", "SetImgPars"),
    row<&ParameterBlocks::imgRanges>(BlockId::ImgRanges, "GetImgRanges", "SetImgRanges"),
    row<&ParameterBlocks::incIntegral>(BlockId::IncIntegral, "GetIncIntegral", "SetIncIntegral"),
};

constexpr bool rowsInOrder() {
    // Checked at compile time, so rowOf can index without searching; an enum or a table that falls
    // out of order fails to build.
    for (int i = 0; i < kBlockCount; ++i)
        if (static_cast<int>(kBlocks[i].id) != i) return false;
    return true;
}
static_assert(rowsInOrder(), "one row per block, in the order of BlockId");

const BlockRow& rowOf(BlockId block) {
    // The index is not bounds-checked, so block must be one of the eight BlockId values.
    return kBlocks[static_cast<int>(block)];
}

// These are the full int32 range, so as limits they restrict nothing.
constexpr double kIntMin = -2147483648.0;
constexpr double kIntMax = 2147483647.0;

// The descriptions follow one pattern: the type, a bar, a comma list of choices, then optionally a
// bar and a note, as in "I32||0 = infinity", which has no choices.
const char* const kTypeAndFrames = "I32|Frames,Integral,Integral counting,Test pulses";
const char* const kYesNo = "BOOL|Yes,No";
const char* const kRepeatCount = "I32||0 = infinity";
const char* const kFileModes =
    "I32|ASCII Matrix,ASCII Table[X.C],ASCII Table[X.Y.C],Binary matrix,Binary Table[X.C],Binary Table[X.Y.C],"
    "No file";
const char* const kRepeatOutput = "I32|File suffix,Separated dir.";
const char* const kRepeatDigits = "I32||0=Autodetect";
const char* const kRepeatStart = "I32|Always from 0,Continue";
const char* const kColorMaps = "I32|Grey,Jet,Hot,Cool";
const char* const kImageOutputs = "I32|None,Raw,Filtered,Raw+Filtered";
const char* const kRangeTypes = "I32|Min-Max,Manual,Smart";
const char* const kIntegralOutputs = "I32|None,Data,Image,Data+Image";

}  // namespace

int32_t readBlock(const BlockLink& link, BlockId block, ParameterBlocks& blocks) {
    // Passes the row's Get name into the read function, so one instantiation serves exactly one
    // host function.
    const BlockRow& r = rowOf(block);
    return r.read(link, r.get, blocks);
}

int32_t writeBlock(const BlockLink& link, BlockId block, const ParameterBlocks& blocks) {
    const BlockRow& r = rowOf(block);
    // Passes the row's Set name into the write function; the host's result is returned as it is.
    return r.write(link, r.set, blocks);
}

void addBlockVariables(VariableTable& table, ParameterBlocks& blocks, std::string& filterChainName) {
    struct Row {
        const char* name;
        int32_t type;
        double minimum, maximum;
        void* location;
        ChangeAction change;
        const char* description;
    };
    // Each ACQ_ or IMG_ variable, except ACQ_FiltChain, sends its whole owning block after a
    // change, so the eight actions are built once and shared.
    const auto send = [](BlockId block) { return ChangeAction{ChangeAction::SendBlock, block}; };
    const ChangeAction acq = send(BlockId::AcqPars), repeat = send(BlockId::AcqRepeat), raw = send(BlockId::RawOutput),
                       filt = send(BlockId::FiltOutput), repOutput = send(BlockId::RepOutputPars),
                       img = send(BlockId::ImgPars), ranges = send(BlockId::ImgRanges),
                       integral = send(BlockId::IncIntegral);
    auto& b = blocks;
    const Row rows[] = {
        {"ACQ_AcqType", kTypeI32, kIntMin, kIntMax, &b.acqPars.acqType, acq, kTypeAndFrames},
        {"ACQ_AcqCount", kTypeI32, kIntMin, kIntMax, &b.acqPars.acqCount, acq, "I32"},
        {"ACQ_AcqTime", kTypeDouble, DBL_MIN, DBL_MAX, &b.acqPars.acqTime, acq, "DOUBLE"},
        {"ACQ_RepeatEnabled", kTypeBool, 0, 1, &b.acqRepeat.repeatEnabled, repeat, kYesNo},
        {"ACQ_RepeatCount", kTypeI32, kIntMin, kIntMax, &b.acqRepeat.repeatCount, repeat, kRepeatCount},
        {"ACQ_RepeatDelay", kTypeDouble, DBL_MIN, DBL_MAX, &b.acqRepeat.repeatDelay, repeat, "DOUBLE"},
        {"ACQ_FileOutputEnabled", kTypeBool, 0, 1, &b.rawOutput.enabled, raw, kYesNo},
        {"ACQ_FileOutputMode", kTypeI32, 0, 6, &b.rawOutput.mode, raw, kFileModes},
        {"ACQ_FileName", kTypeUChar, 0, 0, &b.rawOutput.fileName, raw, "STRING"},
        {"ACQ_FiltOutputMode", kTypeI32, 0, 6, &b.filtOutput.mode, filt, kFileModes},
        {"ACQ_FiltFileName", kTypeUChar, 0, 0, &b.filtOutput.fileName, filt, "STRING"},
        {"ACQ_FiltChain", kTypeString, 0, 0, &filterChainName, {ChangeAction::SelectFilterChain}, "STRING"},
        // Only the frame names a host serves: the file suffix or separated directories, numbers at most 40 wide.
        {"ACQ_RepeatOutputType", kTypeI32, 0, host::kSeparatedDirectories, &b.repOutputPars.outputType, repOutput,
         kRepeatOutput},
        {"ACQ_RepeatDigits", kTypeI32, 0, host::kMaxRepeatDigits, &b.repOutputPars.digits, repOutput, kRepeatDigits},
        {"ACQ_RepeatStart", kTypeI32, kIntMin, kIntMax, &b.repOutputPars.start, repOutput, kRepeatStart},
        {"IMG_ColorMap", kTypeI32, 0, 3, &b.imgPars.colorMap, img, kColorMaps},
        {"IMG_ImageOutput", kTypeI32, 0, 3, &b.imgPars.imageOutput, img, kImageOutputs},
        {"IMG_FrameRangeType", kTypeI32, 0, 2, &b.imgPars.frameRangeType, img, kRangeTypes},
        {"IMG_IntegralRangeType", kTypeI32, 0, 2, &b.imgPars.integralRangeType, img, kRangeTypes},
        {"IMG_FrameRangeFrom", kTypeDouble, DBL_MIN, DBL_MAX, &b.imgRanges.frameFrom, ranges, "DOUBLE"},
        {"IMG_FrameRangeTo", kTypeDouble, DBL_MIN, DBL_MAX, &b.imgRanges.frameTo, ranges, "DOUBLE"},
        {"IMG_IntegralRangeFrom", kTypeDouble, DBL_MIN, DBL_MAX, &b.imgRanges.integralFrom, ranges, "DOUBLE"},
        {"IMG_IntegralRangeTo", kTypeDouble, DBL_MIN, DBL_MAX, &b.imgRanges.integralTo, ranges, "DOUBLE"},
        {"IMG_IncrementalIntegralOutput", kTypeI32, 0, 3, &b.incIntegral.incrementalIntegralOutput, integral,
         kIntegralOutputs},
    };
    for (const Row& r : rows) {
        DeviceVariable v;
        v.type = r.type;
        v.location = r.location;
        v.minimum = r.minimum;
        v.maximum = r.maximum;
        v.description = r.description;
        v.change = r.change;
        // Only these two I32 variables are range-checked, so assign refuses a value above
        // host::kSeparatedDirectories or host::kMaxRepeatDigits with -12. Every other variable
        // keeps its limits without their being checked.
        v.rangeChecked = r.location == &b.repOutputPars.outputType || r.location == &b.repOutputPars.digits;
        // add replaces any earlier variable of the same name.
        table.add(r.name, std::move(v));
    }
}

}  // namespace telectl
