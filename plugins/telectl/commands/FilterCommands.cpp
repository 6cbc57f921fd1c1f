/*
 * Command handlers answer filter-chain queries and set filter parameters through the host's filter
 * calls. Each handler takes the argument text and a line sender, sends its answer as lines, and
 * returns 0 or an error code. `forEachChain` walks the host's first/next chain calls, and
 * `guarded` turns any `std::exception` into each handler's own failure code. Buffers for host data
 * are sized from a first call that reports the sizes and then handed over in a second call.
 */
#include "FilterCommands.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "plugins/telectl/protocol/ArgumentSplitter.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"
#include "plugins/telectl/protocol/ValueType.h"

namespace telectl {

namespace {

// The starting room for one parameter's value; it grows when the host reports a larger size.
constexpr std::int32_t kInitialValueBuffer = 1024;
// The formatted value text is cut to this many bytes, terminator included.
constexpr std::int32_t kValueTextSize = 512;

using LineSender = std::function<int(std::string_view)>;

// Host fields are fixed arrays that may lack a terminator; `strnlen` bounds the text to N, so a
// full field gives N characters.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A null pointer from the host becomes an empty text, since building a `std::string` from null is
// undefined.
std::string hostText(const char* text) {
    return text ? text : "";
}

// Gives the "first:second" form that `getFilters` compares its argument against.
std::string chainName(const host::FilterChainInfo& chain) {
    return fieldText(chain.firstName) + ":" + fieldText(chain.secondName);
}

// Calls visit(index, chain) for every chain the host delivers, until visit returns true.
template <class Visit>
bool forEachChain(const host::HostView& host, Visit&& visit) {
    // The loop runs while the host returns 0. The record is cleared between chains so that fields
    // the host leaves alone do not carry over.
    std::int32_t index = 0;
    host::FilterChainInfo chain{};
    for (std::int32_t result = host.getFirstFilterChain(&index, &chain); result == 0;
         result = host.getNextFilterChain(&index, &chain)) {
        if (visit(index, chain)) return true;
        chain = host::FilterChainInfo{};
    }
    return false;
}

// For example, a `std::bad_alloc` from a vector sized by a host-reported count comes back as
// `failure` instead of propagating out of the handler.
template <class Body>
std::int32_t guarded(std::int32_t failure, Body&& body) {
    try {
        return body();
    } catch (const std::exception&) {
        return failure;
    }
}

}  // namespace

// Sends one "index=first:second" line per chain and returns 0 unless something throws.
std::int32_t getFilterChains(const host::HostView& host, const std::string& /*arguments*/, const LineSender& sendLine) {
    return guarded(kError, [&] {
        forEachChain(host, [&](std::int32_t index, const host::FilterChainInfo& chain) {
            sendLine(writeInt(index) + "=" + chainName(chain));
            return false;
        });
        return 0;
    });
}

std::int32_t getFilters(const host::HostView& host, const std::string& arguments, const LineSender& sendLine) {
    return guarded(kInvalidParameter, [&] {
        if (arguments.empty()) return kParameterMissing;

        // A leading number is the chain index, so a chain whose name starts with a digit is reached by index.
        std::int32_t chainIndex = 0;
        // When the text does not parse as a number, the whole argument is taken as a chain name;
        // the search stops at the first match.
        if (!readInt(arguments.c_str(), chainIndex)) {
            const bool found = forEachChain(host, [&](std::int32_t index, const host::FilterChainInfo& chain) {
                if (chainName(chain) != arguments) return false;
                chainIndex = index;
                return true;
            });
            if (!found) return kInvalidParameter;
        }

        // First ask for the sizes, then hand over room for exactly those.
        host::FilterListInfo list{};
        // With no buffers attached, this first call only fills in `count` and `namesSize`.
        if (host.getChainFilters(chainIndex, &list) != 0) return kInvalidParameter;
        const std::int32_t count = list.count;
        const std::int32_t namesSize = list.namesSize;
        if (count < 0 || namesSize < 0) return kInvalidParameter;

        // The extra element keeps `data()` pointing at real storage even when the count is 0.
        std::vector<std::int32_t> ids(static_cast<std::size_t>(count) + 1);
        std::vector<char> names(static_cast<std::size_t>(namesSize) + 1);
        list.ids = ids.data();
        list.names = names.data();
        // A changed count means the chain changed between the two calls.
        if (host.getChainFilters(chainIndex, &list) != 0 || list.count != count) return kInvalidParameter;

        // Only the room handed over is read, terminated or not.
        const std::vector<std::string> filterNames = splitTokens(
            std::string_view(names.data(), strnlen(names.data(), static_cast<std::size_t>(namesSize))), "|");
        // Lines are limited to the smaller of names and ids; for example, 3 ids but 2 names give 2
        // lines.
        const std::size_t lines = std::min(filterNames.size(), static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < lines; ++i) sendLine(writeInt(ids[i]) + "=" + filterNames[i]);
        return 0;
    });
}

std::int32_t getFilterParams(const host::HostView& host, const std::string& arguments, const LineSender& sendLine) {
    return guarded(kInvalidFilterIndex, [&] {
        if (arguments.empty()) return kParameterMissing;
        const std::vector<std::string> pieces = splitArguments(arguments, " ");
        if (pieces.empty()) return kParameterMissing;

        std::int32_t filter = 0;
        if (!readInt(pieces[0].c_str(), filter)) return kInvalidFilterIndex;
        // A second word "info" adds the type, the claimed count and the description to each line.
        const bool info = pieces.size() > 1 && pieces[1] == "info";
        if (filter <= 1) return kInvalidFilterIndex;

        std::int32_t parameterCount = 0;
        // Index -1 asks for the number of parameters.
        if (host.getFilterParam(filter, -1, nullptr, &parameterCount) != 0) return kInvalidFilterIndex;

        // One spare zero byte behind the room the host is told about keeps every value text terminated.
        std::int32_t capacity = kInitialValueBuffer;
        std::vector<std::uint8_t> value(static_cast<std::size_t>(capacity) + 1);
        std::vector<std::string> lines;
        for (std::int32_t i = 0; i < parameterCount; ++i) {
            // Zeroing the buffer before each parameter keeps a shorter value from showing bytes
            // left by a longer one.
            std::fill(value.begin(), value.end(), 0);
            host::FilterParamInfo record{};
            record.value = value.data();
            std::int32_t size = capacity;
            if (host.getFilterParam(filter, i, &record, &size) != 0) return kInvalidFilterIndex;
            // The host reported a need larger than the room, so the buffer grows to exactly that
            // size and the call is repeated. The larger capacity is kept for the parameters that
            // follow.
            if (size > capacity) {
                capacity = size;
                value.assign(static_cast<std::size_t>(capacity) + 1, 0);
                record.value = value.data();
                size = capacity;
                if (host.getFilterParam(filter, i, &record, &size) != 0) return kInvalidFilterIndex;
            }

            // Any type outside 0..`kUnknown` is formatted as `kUnknown`.
            const std::int32_t type = record.type >= 0 && record.type <= host::kUnknown ? record.type : host::kUnknown;
            // Never format more elements than the buffer holds, whatever count the record claims.
            const std::int32_t elementSize = std::max(typeSize(type), 1);
            // For example, a capacity of 1024 with 8-byte elements allows at most 128 elements,
            // whatever `record.count` says. The `std::max` with 1 keeps a size-0 type from
            // dividing by zero.
            const std::int32_t count = std::clamp(record.count, 0, capacity / elementSize);
            char valueText[kValueTextSize] = {};
            formatValues(type, value.data(), count, valueText, kValueTextSize, false);

            std::string line = writeInt(i) + "=" + hostText(record.name);
            if (info) {
                // The info form is "i=name|type|count|description|values", where count is the
                // record's claimed count; the plain form is "i=name=values".
                line.append("|").append(typeName(type)).append("|").append(writeInt(record.count)).append("|");
                line.append(hostText(record.description)).append("|");
            } else {
                line.append("=");
            }
            lines.push_back(line.append(valueText));
        }

        // Lines are sent only after every parameter has been read, so an error partway sends none
        // of them.
        for (const std::string& line : lines) sendLine(line);
        return 0;
    });
}

// Expects "filter index values". One piece gives `kParameterMissing` and two give `kValueMissing`.
std::int32_t setFilterParam(const host::HostView& host, const std::string& arguments, const LineSender& /*sendLine*/) {
    return guarded(kInvalidValue, [&] {
        if (arguments.empty()) return kParameterMissing;
        const std::vector<std::string> pieces = splitArguments(arguments, " ");
        if (pieces.size() < 2) return kParameterMissing;
        if (pieces.size() < 3) return kValueMissing;

        std::int32_t filter = 0;
        std::int32_t index = 0;
        if (!readInt(pieces[0].c_str(), filter)) return kInvalidFilterIndex;
        if (!readInt(pieces[1].c_str(), index)) return kInvalidParameterIndex;
        if (filter == 0) return kInvalidFilterIndex;
        // Index -1 would ask the host for the number of parameters instead of one parameter.
        if (index < 0) return kInvalidParameterIndex;

        host::FilterParamInfo record{};
        std::int32_t size = 0;
        // With a size of 0 and no value buffer, this call is used only for the record's type and
        // count.
        if (host.getFilterParam(filter, index, &record, &size) != 0) return kInvalidParameterIndex;
        // Only types from `kBool` through `kString` can be parsed, and a negative count is
        // refused.
        if (record.type < host::kBool || record.type > host::kString || record.count < 0) return kInvalidValue;

        // The product is formed in 64 bits, so a huge count, for example 2^30 elements of 8 bytes,
        // cannot overflow before the `INT32_MAX` check.
        const std::int64_t byteCount = std::int64_t{record.count} * typeSize(record.type);
        if (byteCount > INT32_MAX) return kInvalidValue;
        // The spare byte also keeps the buffer non-empty when the count is 0.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(byteCount) + 1);
        if (parseValues(record.type, bytes.data(), record.count, pieces[2].c_str()) != 0) return kInvalidValue;
        if (host.setFilterParam(filter, index, bytes.data(), static_cast<std::int32_t>(byteCount)) != 0) {
            return kInvalidValue;
        }
        return 0;
    });
}

}  // namespace telectl
