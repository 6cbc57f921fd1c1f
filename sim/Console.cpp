#include "sim/Console.h"

#include <chrono>
#include <optional>

#include "platform/WholeNumber.h"
#include "sim/SimHost.h"
#include "sim/detector/ModelPresets.h"

namespace sim {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool parseInt32(const std::string& text, std::int32_t& value) {
    const auto v = platform::parseWhole<std::int32_t>(text);
    if (v) value = *v;
    return v.has_value();
}

Console::Reply ok() {
    return {{"ok"}, false};
}
Console::Reply error(const std::string& why) {
    return {{"error: " + why}, false};
}

// The text after the first n words of a line, leading blanks removed.
std::string restAfterWords(std::string_view line, int n) {
    std::size_t i = 0;
    for (int w = 0; w < n; ++w) {
        while (i < line.size() && isBlank(line[i])) ++i;
        while (i < line.size() && !isBlank(line[i])) ++i;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    std::string rest(line.substr(i));
    while (!rest.empty() && isBlank(rest.back())) rest.pop_back();
    return rest;
}

}  // namespace

bool splitConsoleWords(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            word = std::string(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            while (i < line.size() && !isBlank(line[i])) word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return true;
}

const char* Console::help() {
    return "event <module> <event> [arg] | plug | unplug <dev> | replug <dev> | busy <dev> on|off [ms] | fail "
           "<operation> next|always|off|<n> | "
           "infomsg <n> <text> | dacanalog <dev> <index> <level>|off | detector <dev> preset "
           "default|wide|noisy|damaged | detector <dev> set <knob> <value> | detector <dev> show | beam <dev> off | "
           "beam <dev> spot <x> <y> <sigma> <rate> [energy] | beam <dev> flat <rate> [energy] | log | help | quit";
}

void Console::addCommand(std::string word, std::string usage, Handler handler) {
    added_.push_back({std::move(word), std::move(usage), std::move(handler)});
}

std::string Console::helpText() const {
    std::vector<std::string> usages;
    for (const Added& a : added_) usages.push_back(a.usage);
    return helpWith(usages);
}

std::string Console::helpWith(const std::vector<std::string>& usages) {
    std::string text = help(), more;
    for (const auto& u : usages) more += " | " + u;
    const std::size_t tail = text.rfind(" | log | help");
    text.insert(tail == std::string::npos ? text.size() : tail, more);
    return text;
}

Console::Reply Console::execute(std::string_view line) {
    std::vector<std::string> w;
    if (!splitConsoleWords(line, w)) return error("unterminated quote");
    if (w.empty()) return {};
    const std::string& cmd = w[0];

    if (cmd == "quit") return {{"ok"}, true};

    if (cmd == "help") return {{helpText(), "ok"}, false};

    if (cmd == "log") {
        Reply r;
        for (const auto& e : host_.journal()) r.lines.push_back(e.line());
        r.lines.push_back("ok");
        return r;
    }

    if (cmd == "plug") {
        if (w.size() != 1) return error("usage: plug");
        host_.plugDevice();
        return ok();
    }

    if (cmd == "unplug" || cmd == "replug") {
        if (w.size() != 2) return error("usage: " + cmd + " <dev>");
        std::int32_t dev = 0;
        if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
        if (cmd == "unplug" && host_.unplugDevice(dev) != 0) return error("no device " + w[1] + " plugged in");
        if (cmd == "replug" && host_.replugDevice(dev) != 0) return error("device " + w[1] + " is not unplugged");
        return ok();
    }

    if (cmd == "event") {
        if (w.size() < 3 || w.size() > 4) return error("usage: event <module> <event> [arg]");
        std::int32_t arg = 0;
        if (w.size() == 4 && !parseInt32(w[3], arg)) return error("argument is not a number: " + w[3]);
        if (host_.fireEvent(w[1], w[2], arg) != 0) return error("host is shutting down");
        return ok();
    }

    if (cmd == "busy") {
        if (w.size() < 3 || w.size() > 4) return error("usage: busy <dev> on|off [ms]");
        std::int32_t dev = 0;
        if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
        if (w[2] != "on" && w[2] != "off") return error("expected on or off: " + w[2]);
        std::int32_t ms = 0;
        if (w.size() == 4 && (!parseInt32(w[3], ms) || ms < 0)) return error("bad time in ms: " + w[3]);
        if (w.size() == 4 && w[2] == "off") return error("a release time goes with on");
        if (host_.setBusy(dev, w[2] == "on", std::chrono::milliseconds(ms)) != 0) return error("no device " + w[1]);
        return ok();
    }

    if (cmd == "fail") {
        if (w.size() != 3) return error("usage: fail <operation> next|always|off|<n>");
        auto mode = parseFailureMode(w[2]);
        std::int32_t nth = 0;
        if (!mode && (!parseInt32(w[2], nth) || nth < 1))
            return error("expected next, always, off or a count from 1: " + w[2]);
        if (!host_.isKnownOperation(w[1])) return error("unknown operation " + w[1]);
        if (mode)
            host_.setFailure(w[1], *mode);
        else
            host_.failNth(w[1], static_cast<unsigned>(nth));
        return ok();
    }

    if (cmd == "infomsg") {
        if (w.size() < 2) return error("usage: infomsg <n> <text>");
        std::int32_t dev = 0;
        if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
        if (host_.setInfoMessage(dev, restAfterWords(line, 2)) != 0) return error("no device " + w[1]);
        return ok();
    }

    if (cmd == "dacanalog") {
        if (w.size() != 4) return error("usage: dacanalog <dev> <index> <level>|off");
        std::int32_t dev = 0, index = 0;
        if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
        if (!parseInt32(w[2], index)) return error("index is not a number: " + w[2]);
        std::optional<double> level;
        if (w[3] != "off") {
            level = platform::parseWhole<double>(w[3]);
            if (!level) return error("bad level: " + w[3]);
        }
        if (host_.setDacAnalogOverride(dev, index, level) != 0) return error("no DAC " + w[2] + " on device " + w[1]);
        return ok();
    }

    if (cmd == "detector") {
        const char* usage =
            "usage: detector <dev> preset <name> | detector <dev> set <knob> <value> | detector <dev> show";
        if (w.size() < 3) return error(usage);
        std::int32_t dev = 0;
        if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
        std::string why;
        if (w[2] == "preset" && w.size() == 4) {
            if (host_.setDetectorPreset(dev, w[3], &why) != 0) return error(why);
            return ok();
        }
        if (w[2] == "set" && w.size() == 5) {
            if (host_.setDetectorKnob(dev, w[3], w[4], &why) != 0) return error(why);
            return ok();
        }
        if (w[2] == "show" && w.size() == 3) {
            const auto settings = host_.detectorSettings(dev);
            if (!settings) return error("no device " + w[1]);
            Reply r;
            for (const auto& [knob, value] : detector::knobValues(*settings)) r.lines.push_back(knob + " " + value);
            r.lines.emplace_back("ok");
            return r;
        }
        return error(usage);
    }

    if (cmd == "beam") {  // what shines on a device in its acquisitions (sim/detector/README.md)
        if (w.size() < 3)
            return error("usage: beam <dev> off | spot <x> <y> <sigma> <rate> [energy] | flat <rate> [energy]");
        std::int32_t dev = 0;
        if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
        std::string why;
        if (host_.setBeam(dev, std::vector<std::string>(w.begin() + 2, w.end()), &why) != 0) return error(why);
        return ok();
    }

    for (const Added& a : added_)
        if (a.word == cmd) return a.handler(w);
    return error("unknown command " + cmd);
}

}  // namespace sim
