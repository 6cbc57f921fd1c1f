/*
 * Keeps host functions in the order they were added and answers three lookups: by module and name,
 * by name alone, and by position among listed functions. add records each listed function's index
 * in listed_, so describe can map a getFirstFunction/getNextFunction position to its record, while
 * unlisted functions are reached only through find. describe flattens a record into the fixed-size
 * FunctionInfo.
 */
#include "sim/FunctionCatalogue.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// The whole field is zeroed first and at most N - 1 bytes are copied, so the text always ends in a
// null even when cut; a 40-character text in a 32-byte field keeps 31 characters.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

void fill(host::ParamInfo& info, const ParamSpec& setup) {
    info.type = setup.type;
    info.count = setup.count;
    copyText(info.description, setup.description);
}

}  // namespace

void FunctionCatalogue::add(FunctionSpec setup) {
    if (setup.listed) listed_.push_back(functions_.size());
    functions_.push_back(std::move(setup));
}

const FunctionSpec* FunctionCatalogue::find(const std::string& module, const std::string& function) const {
    for (const auto& f : functions_)
        if (f.module == module && f.function == function) return &f;
    return nullptr;
}

bool FunctionCatalogue::hasFunctionNamed(const std::string& function) const {
    return std::any_of(functions_.begin(), functions_.end(), [&](auto& f) { return f.function == function; });
}

std::int32_t FunctionCatalogue::describe(std::size_t position, host::FunctionInfo* info) const {
    if (!info || position >= listed_.size()) return -1;
    const FunctionSpec& f = functions_[listed_[position]];
    std::memset(info, 0, sizeof *info);
    // Parameter lists longer than kMaxFunctionParams are cut, and the reported counts match the
    // entries actually filled.
    const auto inputs = std::min<std::size_t>(f.inputs.size(), host::kMaxFunctionParams);
    const auto outputs = std::min<std::size_t>(f.outputs.size(), host::kMaxFunctionParams);
    info->inputCount = static_cast<std::int32_t>(inputs);
    info->outputCount = static_cast<std::int32_t>(outputs);
    for (std::size_t i = 0; i < inputs; ++i) fill(info->inputs[i], f.inputs[i]);
    for (std::size_t i = 0; i < outputs; ++i) fill(info->outputs[i], f.outputs[i]);
    copyText(info->module, f.module);
    copyText(info->function, f.function);
    copyText(info->description, f.description);
    return 0;
}

}  // namespace sim
