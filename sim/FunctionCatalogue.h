// The host's callable functions: what getFirstFunction/getNextFunction describe and what callFunction runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/HostApi.h"

namespace sim {

struct ParamSpec {
    std::int32_t type = host::kI32;
    std::int32_t count = 1;
    std::string description;
};

struct FunctionSpec {
    using Body = std::function<std::int32_t(void* inputs, void* outputs, std::string& detail)>;

    std::string module;
    std::string function;
    std::string description;
    std::vector<ParamSpec> inputs;
    std::vector<ParamSpec> outputs;
    /// Listed in the catalogue. Functions whose records carry text pointers are callable but not listed: a
    /// remote caller marshalling typed parameters could only hand over a made-up pointer.
    bool listed = true;
    Body body;  // detail: a short text for the journal
};

/// Built once while the host is constructed, read-only afterwards (so readers need no lock).
class FunctionCatalogue {
public:
    void add(FunctionSpec setup);
    const FunctionSpec* find(const std::string& module, const std::string& function) const;

    bool hasFunctionNamed(const std::string& function) const;

    /// Fills info with the listed function at that position; -1 past the end.
    std::int32_t describe(std::size_t position, host::FunctionInfo* info) const;

private:
    std::vector<FunctionSpec> functions_;
    std::vector<std::size_t> listed_;
};

}  // namespace sim
