/*
 * Carries out the FunctionCaller commands against the host's function catalogue, walking it afresh
 * with getFirstFunction and getNextFunction on each call. execute parses "module.function(args)",
 * finds the record with findFunction, lets Layout place every input and output back to back in
 * zero-filled buffers, parses one value per input into its first element, calls the host and turns
 * each output place into a text line element by element. Every command body runs inside guarded,
 * so any std::exception, an allocation failure included, comes back as kError instead of leaving
 * the command.
 */
#include "FunctionCaller.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "plugins/telectl/protocol/ArgumentSplitter.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"
#include "plugins/telectl/protocol/ValueType.h"

namespace telectl {

namespace {

// Each output element is formatted into a buffer of this size.
constexpr std::int32_t kElementTextSize = 255;

using LineSender = std::function<int(std::string_view)>;

// Text of a fixed-size field that the host may have filled to the last byte without a terminator.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    // strnlen never looks past N bytes, so a field filled to its last byte yields exactly N
    // characters instead of running into the next field.
    return std::string(field, strnlen(field, N));
}

int parameterCount(std::int32_t declared) {
    // Clamping keeps every loop over a record's parameters inside its fixed arrays: a declared
    // count of -1 gives 0, and one above kMaxFunctionParams gives kMaxFunctionParams.
    return std::clamp<std::int32_t>(declared, 0, host::kMaxFunctionParams);
}

std::uint64_t elementCount(const host::ParamInfo& param) {
    // A negative element count is read as 0 elements, so such a parameter gets no bytes and no
    // output text.
    return param.count > 0 ? std::uint64_t(param.count) : 0;
}

bool knownType(std::int32_t type) {
    // Any code from kBool through kString counts as known; every other code gets size 0 and no
    // formatting or parsing.
    return type >= host::kBool && type <= host::kString;
}

std::uint64_t elementSize(std::int32_t type) {
    return knownType(type) ? std::uint64_t(typeSize(type)) : 0;
}

const char* shownTypeName(std::int32_t type) {
    // Codes outside 0..kUnknown are replaced by one fixed code before the lookup, so typeName is
    // only ever asked for a code in that range or that one.
    return typeName(type >= 0 && type <= host::kUnknown ? type : 11);
}

// Where each parameter lies in a parameter buffer: back to back, count x typeSize bytes each.
struct Layout {
    // Offsets accumulate in declaration order. Example: count 3 of a 4-byte type, then count 1 of
    // an 8-byte type, gives offsets 0 and 12, sizes 12 and 8, total 20. Sums and products are kept
    // in 64 bits, so large counts cannot wrap a 32-bit size.
    explicit Layout(const host::ParamInfo* params, std::int32_t declared) : params(params) {
        count = parameterCount(declared);
        for (int i = 0; i < count; ++i) {
            offset[i] = total;
            size[i] = elementCount(params[i]) * elementSize(params[i].type);
            total += size[i];
        }
    }

    // Zero-filled buffer of the layout's size; empty (passed on as a null pointer) when the size is 0.
    std::vector<std::uint8_t> buffer() const {
        // A total too large for a vector throws bad_alloc, which guarded turns into kError; the
        // vector constructor fills every byte with zero.
        if (total > std::uint64_t(PTRDIFF_MAX)) throw std::bad_alloc();
        return std::vector<std::uint8_t>(static_cast<std::size_t>(total));
    }

    const host::ParamInfo* params;
    int count = 0;
    std::array<std::uint64_t, host::kMaxFunctionParams> offset{};
    std::array<std::uint64_t, host::kMaxFunctionParams> size{};
    std::uint64_t total = 0;
};

// Walks the host's catalogue until one entry has exactly this module and function name.
bool findFunction(const host::HostView& host, const std::string& module, const std::string& function,
                  host::FunctionInfo& info) {
    // The record is reset first, so a failed search leaves no stale data; the function name is
    // compared before the module, and the first matching entry wins.
    info = host::FunctionInfo{};
    std::intptr_t iterator = 0;
    if (host.getFirstFunction(&iterator, &info) != 0) return false;
    do {
        if (fieldText(info.function) == function && fieldText(info.module) == module) return true;
    } while (host.getNextFunction(&iterator, &info) == 0);
    return false;
}

// The text of one output element. A STRING element's text ends with its parameter's place at the latest.
std::string elementText(std::int32_t type, const std::uint8_t* element, const std::uint8_t* placeEnd) {
    // The text starts zeroed, so an element of unknown type comes back as an empty string.
    char text[kElementTextSize] = {};
    if (type == host::kString) {
        char bounded[kElementTextSize] = {};
        const auto available = static_cast<std::size_t>(placeEnd - element);
        // At most kElementTextSize - 1 bytes are copied, leaving a terminator in bounded, and
        // never more than remain up to the end of the parameter's place. Example: an element 10
        // bytes before placeEnd copies 10 bytes, so formatValues sees at most those.
        std::memcpy(bounded, element, std::min<std::size_t>(available, kElementTextSize - 1));
        formatValues(type, bounded, 1, text, kElementTextSize, false);
    } else if (knownType(type)) {
        formatValues(type, element, 1, text, kElementTextSize, false);
    }
    return text;
}

std::string outputLine(const host::ParamInfo& param, const std::uint8_t* place, std::uint64_t placeSize) {
    const std::uint64_t count = elementCount(param);
    const std::uint64_t size = elementSize(param.type);
    std::string line;
    for (std::uint64_t e = 0; e < count; ++e) {
        // Characters make one word; any other elements are set apart by an extra blank.
        if (e > 0 && param.type != host::kChar) line += ' ';
        // Element e starts at place + e x size. A place of size 0 is never read: it has either no
        // elements or elements of unknown type, which elementText skips.
        line += elementText(param.type, place + e * size, place + placeSize);
    }
    return line;
}

std::string parameterLine(const char* direction, const host::ParamInfo& param) {
    std::string line = direction;
    // Example: direction "O " and count 3 give "O 3x ", then the shown type name, a blank and the
    // description.
    line.append(writeInt(param.count)).append("x ").append(shownTypeName(param.type)).append(" ");
    line.append(fieldText(param.description));
    return line;
}

template <class Body>
std::int32_t guarded(Body&& body) {
    // Only std::exception and its subclasses are turned into kError; any other throw leaves the
    // command.
    try {
        return body();
    } catch (const std::exception&) {
        return kError;
    }
}

}  // namespace

std::int32_t FunctionCaller::listFunctions(const host::HostView& host, const std::string& /*arguments*/,
                                           const LineSender& sendLine) const {
    return guarded([&] {
        host::FunctionInfo info{};
        std::intptr_t iterator = 0;
        // A failing first query is an empty catalogue: 0 with no line. The value sendLine returns
        // is not checked.
        if (host.getFirstFunction(&iterator, &info) != 0) return 0;
        do {
            sendLine(fieldText(info.module) + "." + fieldText(info.function));
        } while (host.getNextFunction(&iterator, &info) == 0);
        return 0;
    });
}

std::int32_t FunctionCaller::funcParams(const host::HostView& host, const std::string& arguments,
                                        const LineSender& sendLine) const {
    return guarded([&] {
        // The module ends at the first point, so "a.b.c" looks for function "b.c" in module "a".
        // No line is sent before the function is found.
        const std::size_t point = arguments.find('.');
        if (point == std::string::npos) return kInvalidFunctionFormat;
        host::FunctionInfo info{};
        if (!findFunction(host, arguments.substr(0, point), arguments.substr(point + 1), info)) {
            return kFunctionNotFound;
        }

        sendLine(fieldText(info.description));
        for (int i = 0; i < parameterCount(info.inputCount); ++i) sendLine(parameterLine("I ", info.inputs[i]));
        for (int i = 0; i < parameterCount(info.outputCount); ++i) sendLine(parameterLine("O ", info.outputs[i]));
        return 0;
    });
}

std::int32_t FunctionCaller::execute(const host::HostView& host, const std::string& arguments,
                                     const LineSender& sendLine) const {
    return guarded([&] {
        std::string_view rest = arguments;
        const std::size_t point = rest.find('.');
        // Example: "cam.set(1,2)x" gives module "cam", function "set" and argument text "1,2x". A
        // module can hold no point, while the function name runs up to the first "(" after it.
        if (point == std::string_view::npos) return kInvalidFunctionFormat;
        const std::string module(rest.substr(0, point));
        rest.remove_prefix(point + 1);

        const std::size_t open = rest.find('(');
        if (open == std::string_view::npos) return kInvalidFunctionFormat;
        const std::string function(rest.substr(0, open));
        rest.remove_prefix(open + 1);

        // Only the first ")" goes; text after it still belongs to the arguments.
        const std::size_t close = rest.find(')');
        if (close == std::string_view::npos) return kInvalidFunctionFormat;
        std::string argumentText(rest.substr(0, close));
        argumentText.append(rest.substr(close + 1));
        const std::vector<std::string> values = splitArguments(argumentText, ",");

        host::FunctionInfo info{};
        // The catalogue is searched only after the call text has parsed, so a malformed call never
        // queries the host.
        if (!findFunction(host, module, function, info)) return kFunctionNotFound;

        const Layout inputs(info.inputs, info.inputCount);
        const Layout outputs(info.outputs, info.outputCount);
        std::vector<std::uint8_t> in = inputs.buffer();
        std::vector<std::uint8_t> out = outputs.buffer();

        // Arguments are used all or nothing: fewer values than inputs leave every input zero, and
        // values beyond the last input are ignored.
        if (values.size() >= static_cast<std::size_t>(inputs.count)) {
            for (int i = 0; i < inputs.count; ++i) {
                const host::ParamInfo& param = info.inputs[i];
                // A place without room for one element (count 0, unknown type) takes nothing.
                if (!knownType(param.type) || elementCount(param) == 0) continue;
                // A count of 1 fills only the first element at the input's offset; what
                // parseValues returns is not checked, so an unreadable value leaves that element
                // zero.
                parseValues(param.type, in.data() + inputs.offset[i], 1, values[i].c_str());
            }
        }

        // Empty buffers are passed as null pointers, as the buffer comment states.
        const std::int32_t result = host.callFunction(
            module.c_str(), function.c_str(), in.empty() ? nullptr : in.data(), out.empty() ? nullptr : out.data());

        // Output lines go out whether or not the host reported success, one per output up to the
        // clamped count, and the host's own result becomes the command's code.
        for (int i = 0; i < outputs.count; ++i) {
            sendLine(outputLine(info.outputs[i], out.data() + outputs.offset[i], outputs.size[i]));
        }
        return result;
    });
}

}  // namespace telectl
