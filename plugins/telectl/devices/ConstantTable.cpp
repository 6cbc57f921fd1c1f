/*
 * Builds a device's constant table from built-in entries, then from the shared Default section and
 * the device's own section of telectl.ini, each later source overwriting only the values. The
 * option labels map display labels to value text. addConstant rewrites the Default section when a
 * name is new, and the destructor writes every constant to the device section, so the PluginConfig
 * passed in must outlive the table.
 */
#include "plugins/telectl/devices/ConstantTable.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/Paths.h"
#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/protocol/ErrorCode.h"

namespace telectl {
namespace {

constexpr const char* kDefaultSection = "Default";

// Labels of different settings share value texts (e.g. "Frames" and "ASCII Matrix" are both "0");
// a repeated label would keep only its last value in the map.
const std::pair<const char*, const char*> kOptionLabels[] = {
    {"Frames", "0"},
    {"Integral", "1"},
    {"Integral counting", "2"},
    {"Test pulses", "3"},
    {"ASCII Matrix", "0"},
    {"ASCII Table[X.C]", "1"},
    {"ASCII Table[X.Y.C]", "2"},
    {"Binary matrix", "3"},
    {"Binary Table[X.C]", "4"},
    {"Binary Table[X.Y.C]", "5"},
    {"No file", "6"},
    {"File suffix", "0"},
    {"Separated dir.", "1"},
    {"Always from 0", "0"},
    {"Continue", "1"},
    {"Grey", "0"},
    {"Jet", "1"},
    {"Hot", "2"},
    {"Cool", "3"},
    {"Min-Max", "0"},
    {"Manual", "1"},
    {"Smart", "2"},
    {"None", "0"},
    {"Data", "1"},
    {"Image", "2"},
    {"Data+Image", "3"},
    {"Yes", "TRUE"},
    {"No", "FALSE"},
    {"Raw", "1"},
    {"Filtered", "2"},
    {"Raw+Filtered", "3"},
};

}  // namespace

ConstantTable::ConstantTable(std::string deviceName, const PluginConfig& config)
    : deviceName_(std::move(deviceName)), config_(config) {
    constants_["FileNameEx"] = {"", "",
                                "Unless empty, will replace FileName parameter before start of each acquisition. "
                                "May contains other constans e.g. $myconstant$"};
    constants_["FiltFileNameEx"] = {"", "",
                                    "Unless empty, will replace FiltFileName parameter before start of each "
                                    "acquisition. May contains other constans e.g. $myconstant$"};
    // The options "Yes,No" are the labels that map to TRUE and FALSE below.
    constants_["TestingFrames"] = {"FALSE", "Yes,No", "if Yes, FileName will be replaced by TestFileName."};
    // Composed with this platform's separator, so test frames land in the temporary directory.
    constants_["TestFileName"] = {
        platform::joinPath(config_.tempDirectory(), "f.txt"), "",
        "TestFileName will replace FileName before start of acquisition if TestingFrames is Yes"};
    constants_["Device Name"] = {deviceName_, "",
                                 "Name of the device that can be used in e.g. FileNameEx as constant $Device Name$."};
    for (const auto& [label, value] : kOptionLabels) optionLabels_[label] = value;

    // "Default" is read once: its values go over the built-in ones, and it is kept as read.
    readSectionInto(kDefaultSection, defaultSection_);
    // Only values are taken from Default, so built-in options and descriptions survive; names
    // known only to Default get empty ones.
    for (const auto& [key, definition] : defaultSection_) constants_[key].value = definition.value;
    readSectionInto(deviceName_, constants_);
}

// The result of the write is not checked here.
ConstantTable::~ConstantTable() {
    saveDeviceSection();
}

void ConstantTable::readSectionInto(const std::string& section, std::map<std::string, Constant>& target) const {
    // A key given twice keeps its first value: that is the line a later write replaces.
    std::set<std::string> seen;
    for (const std::string& entry : config_.readSection(section)) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string key = entry.substr(0, eq);
        if (!seen.insert(key).second) continue;
        // Everything after the first "=" is the value, so "K=a=b" gives "a=b".
        target[key].value = entry.substr(eq + 1);
    }
}

int32_t ConstantTable::lookupOptionLabel(const std::string& label, std::string& out) const {
    auto it = optionLabels_.find(label);
    if (it == optionLabels_.end()) return kInvalidVariable;
    out = it->second;
    return 0;
}

ConstantTable::Constant& ConstantTable::addConstant(const std::string& name, const std::string& value) {
    Constant& constant = constants_[name];
    // Replacing the whole struct also clears any built-in options and description.
    constant = {value, "", ""};
    // A name already in Default keeps its old value there and in the file; only new names add an
    // entry, after which the whole section is rewritten in the map's byte order.
    if (defaultSection_.find(name) == defaultSection_.end()) {
        defaultSection_[name] = {value, "", ""};
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [key, definition] : defaultSection_) entries.emplace_back(key, definition.value);
        config_.writeKeys(kDefaultSection, entries);
    }
    return constant;
}

bool ConstantTable::saveDeviceSection() const {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, definition] : constants_) entries.emplace_back(key, definition.value);
    // Built-in constants are written too, so the device section lists every entry in the table.
    return config_.writeKeys(deviceName_, entries);
}

}  // namespace telectl
