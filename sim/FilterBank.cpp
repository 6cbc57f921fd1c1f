/*
 * Holds a fixed set of filters and chains built at construction and answers the plug-in's C-style
 * queries over them under one mutex; each query returns 0 on success and -1 for a null pointer, an
 * unknown id or a bad position. Chains are walked by index, and the index each call writes back
 * drives the next call. Parameter values are raw byte buffers of count times element size, copied
 * in and out with memcpy. getChainFilters and getFilterParam both let the caller ask for the sizes
 * first and copy afterwards.
 */
#include "sim/FilterBank.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

template <class T>
FilterParam param(std::string name, std::string description, std::int32_t type, std::vector<T> values) {
    // count is the number of elements, not bytes; for example, the 600 uint16 lookup entries make
    // 1200 bytes.
    FilterParam p{std::move(name), std::move(description), type, static_cast<std::int32_t>(values.size()), {}};
    p.value.resize(values.size() * sizeof(T));
    std::memcpy(p.value.data(), values.data(), p.value.size());
    return p;
}

FilterParam textParam(std::string name, std::string description, const std::string& text, std::int32_t elements) {
    FilterParam p{std::move(name), std::move(description), host::kString, elements, {}};
    // Strings take 4 bytes per element, so 16 elements give 64 zeroed bytes, and copying at most
    // 63 of them keeps a terminating zero.
    p.value.assign(static_cast<std::size_t>(elements) * 4, 0);
    std::memcpy(p.value.data(), text.data(), std::min(text.size(), p.value.size() - 1));
    return p;
}

template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    // The text is truncated to N - 1 bytes and the rest is zero-filled, so the field stays
    // terminated.
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

FilterBank::FilterBank() {
    std::vector<std::uint16_t> lookup(600);
    // Entry i holds i * 3, so the table runs from 0 to 1797.
    for (std::size_t i = 0; i < lookup.size(); ++i) lookup[i] = static_cast<std::uint16_t>(i * 3);
    filters_ = {
        {2,
         "HotPixelRemover",
         {param<std::int32_t>("Threshold", "Counts above which a pixel is hot", host::kI32, {100}),
          param<double>("Sigma", "Width of the acceptance band", host::kDouble, {3.5}),
          param<std::int32_t>("Enabled", "Filter active", host::kBool, {1}),
          textParam("MaskFile", "Pixel mask file", "none", 16)}},
        {3,
         "ClusterFinder",
         {param<std::int32_t>("MinSize", "Smallest cluster in pixels", host::kI32, {2}),
          param<std::int32_t>("MaxSize", "Largest cluster in pixels", host::kI32, {50})}},
        {4,
         "Smoother",
         {param<double>("Radius", "Kernel radius in pixels", host::kDouble, {1.5}),
          param<std::uint16_t>("Lookup", "Count lookup table", host::kU16, lookup)}},
    };
    chains_ = {
        {1, "Default", "Hot pixel removal", {2}},
        {2, "Default", "Clusters", {2, 3}},
        {3, "2D", "Smoothing", {4}},
    };
}

const Filter* FilterBank::findFilter(std::int32_t id) const {
    for (const auto& f : filters_)
        if (f.id == id) return &f;
    return nullptr;
}

std::int32_t FilterBank::describeChain(std::size_t position, std::int32_t* index, host::FilterChainInfo* info) const {
    if (!index || !info || position >= chains_.size()) return -1;
    const FilterChain& c = chains_[position];
    *index = c.index;
    copyText(info->firstName, c.firstName);
    copyText(info->secondName, c.secondName);
    return 0;
}

std::int32_t FilterBank::getFirstFilterChain(std::int32_t* index, host::FilterChainInfo* info) const {
    std::lock_guard lock(mutex_);
    return describeChain(0, index, info);
}

std::int32_t FilterBank::getNextFilterChain(std::int32_t* index, host::FilterChainInfo* info) const {
    std::lock_guard lock(mutex_);
    if (!index) return -1;
    // The chains are listed in ascending index order, so the first larger index is the next chain.
    // For example, *index 1 yields chain 2, and *index 3 yields -1.
    for (std::size_t i = 0; i < chains_.size(); ++i)
        if (chains_[i].index > *index) return describeChain(i, index, info);
    return -1;
}

std::int32_t FilterBank::getChainFilters(std::int32_t chain, host::FilterListInfo* info) const {
    std::lock_guard lock(mutex_);
    if (!info) return -1;
    auto it = std::find_if(chains_.begin(), chains_.end(), [&](auto& c) { return c.index == chain; });
    if (it == chains_.end()) return -1;
    std::string names;
    // The names are joined with '|'; for example, chain 2 gives "HotPixelRemover|ClusterFinder",
    // which needs a namesSize of 30 with its terminator.
    for (std::int32_t id : it->filters) names += (names.empty() ? "" : "|") + findFilter(id)->name;
    const auto count = static_cast<std::int32_t>(it->filters.size());
    const auto namesSize = static_cast<std::int32_t>(names.size() + 1);
    // If either buffer is missing, the call is a size query: both sizes are reported and nothing
    // is copied.
    if (!info->ids || !info->names) {
        info->count = count;
        info->namesSize = namesSize;
        return 0;
    }
    // A buffer that is too small fails before anything is written, and the caller's sizes are left
    // unchanged.
    if (info->count < count || info->namesSize < namesSize) return -1;
    std::copy(it->filters.begin(), it->filters.end(), info->ids);
    std::memcpy(info->names, names.c_str(), names.size() + 1);
    info->count = count;
    info->namesSize = namesSize;
    return 0;
}

std::int32_t FilterBank::getFilterParam(std::int32_t filter, std::int32_t param, host::FilterParamInfo* info,
                                        std::int32_t* size) const {
    std::lock_guard lock(mutex_);
    const Filter* f = findFilter(filter);
    if (!f || !size) return -1;
    // A param of -1 asks for the number of parameters, which is returned in *size.
    if (param == -1) {
        *size = static_cast<std::int32_t>(f->params.size());
        return 0;
    }
    if (!info || param < 0 || static_cast<std::size_t>(param) >= f->params.size()) return -1;
    const FilterParam& p = f->params[static_cast<std::size_t>(param)];
    info->type = p.type;
    info->count = p.count;
    // name and description point into the bank's own strings rather than into copies.
    info->name = p.name.c_str();
    info->description = p.description.c_str();
    const auto need = static_cast<std::int32_t>(p.value.size());
    void* target = info->value;
    // The value is copied only when a buffer is given and *size is large enough, but *size always
    // returns the bytes needed, for example 1200 for the Smoother's Lookup.
    if (target && *size >= need) std::memcpy(target, p.value.data(), p.value.size());
    *size = need;
    return 0;
}

std::int32_t FilterBank::setFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](auto& f) { return f.id == filter; });
    if (it == filters_.end() || !data || param < 0 || static_cast<std::size_t>(param) >= it->params.size()) return -1;
    FilterParam& p = it->params[static_cast<std::size_t>(param)];
    // Only a replacement of exactly the stored byte size is accepted: 4 bytes for Threshold and 64
    // for MaskFile.
    if (size != static_cast<std::int32_t>(p.value.size())) return -1;
    std::memcpy(p.value.data(), data, p.value.size());
    return 0;
}

}  // namespace sim
