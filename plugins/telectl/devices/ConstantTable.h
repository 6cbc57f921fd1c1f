// A device's named text constants, kept in telectl.ini (section "Default" for all devices, then one section
// per device), and the option labels that stand for the values of the acquisition settings.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace telectl {

class PluginConfig;

class ConstantTable {
public:
    struct Constant {
        std::string value;
        std::string options;  // comma-separated labels, may be empty
        std::string description;
    };

    /// Built-in constants and option labels, then sections "Default" and deviceName of telectl.ini.
    ConstantTable(std::string deviceName, const PluginConfig& config);
    /// Writes the device's constants back (saveDeviceSection).
    ~ConstantTable();
    ConstantTable(const ConstantTable&) = delete;
    ConstantTable& operator=(const ConstantTable&) = delete;

    /// 0 and the label's value text, or -10 (INVALID VARIABLE) for an unknown label.
    int32_t lookupOptionLabel(const std::string& label, std::string& out) const;

    /// Sets the constant (dropping its options and description) and, when section "Default" does not know the
    /// name yet, adds it there and writes that section. Returns the constant, whose address stays valid for
    /// the table's life.
    Constant& addConstant(const std::string& name, const std::string& value);

    /// Writes every constant into the device's section.
    bool saveDeviceSection() const;

    /// Byte-wise ordered. Entries are never removed, so references to them stay valid.
    std::map<std::string, Constant>& constants() { return constants_; }
    const std::map<std::string, Constant>& constants() const { return constants_; }
    const std::map<std::string, std::string>& optionLabels() const { return optionLabels_; }
    const std::string& deviceName() const { return deviceName_; }

private:
    void readSectionInto(const std::string& section, std::map<std::string, Constant>& target) const;

    std::map<std::string, Constant> constants_;
    std::map<std::string, std::string> optionLabels_;
    std::map<std::string, Constant> defaultSection_;
    std::string deviceName_;
    const PluginConfig& config_;
};

}  // namespace telectl
