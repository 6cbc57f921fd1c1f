// The host's filter chains and the typed parameters of their filters.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostApi.h"

namespace sim {

struct FilterParam {
    std::string name;
    std::string description;
    std::int32_t type = host::kI32;
    std::int32_t count = 1;
    std::vector<std::uint8_t> value;  // count x element size bytes
};

struct Filter {
    std::int32_t id = 0;  // ids start at 2
    std::string name;
    std::vector<FilterParam> params;
};

struct FilterChain {
    std::int32_t index = 0;  // indices start at 1; 0 is "no chain" to the plug-in
    std::string firstName;
    std::string secondName;
    std::vector<std::int32_t> filters;
};

class FilterBank {
public:
    FilterBank();  // the standard chains and filters

    std::int32_t getFirstFilterChain(std::int32_t* index, host::FilterChainInfo* info) const;
    /// The chain after *index.
    std::int32_t getNextFilterChain(std::int32_t* index, host::FilterChainInfo* info) const;
    /// Without ids or names buffers: reports count and namesSize. With both: fills them (the caller's count and
    /// namesSize say how much room there is).
    std::int32_t getChainFilters(std::int32_t chain, host::FilterListInfo* info) const;
    std::int32_t getFilterParam(std::int32_t filter, std::int32_t param, host::FilterParamInfo* info,
                                std::int32_t* size) const;
    std::int32_t setFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size);

private:
    const Filter* findFilter(std::int32_t id) const;
    std::int32_t describeChain(std::size_t position, std::int32_t* index, host::FilterChainInfo* info) const;

    mutable std::mutex mutex_;
    std::vector<FilterChain> chains_;
    std::vector<Filter> filters_;
};

}  // namespace sim
