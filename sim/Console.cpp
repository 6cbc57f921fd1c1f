/*
 * Turns console lines into calls on the simulated host. execute splits a line into words and
 * dispatches on the first word: first through the fixed command table, then through the commands
 * the program added. Each built-in handler checks its word count and numbers itself and answers
 * through ok or error, so a reply ends in "ok" or "error: ..." and only quit sets the quit flag.
 * The help text is built from the same table, with the added usages placed before "log", so lookup
 * order and help order come from one list.
 */
#include "sim/Console.h"

#include <chrono>
#include <optional>

#include "platform/WholeNumber.h"
#include "sim/SimHost.h"
#include "sim/detector/ModelPresets.h"

namespace sim {

namespace {

// Carriage return counts as a blank, so a line ending in CRLF splits like one ending in LF.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Leaves value untouched when the text does not parse, so callers keep their default.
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
    // Words are counted by blanks alone, without quote handling, so the rest keeps its quotes and
    // inner spacing as typed.
    std::size_t i = 0;
    for (int w = 0; w < n; ++w) {
        while (i < line.size() && isBlank(line[i])) ++i;
        while (i < line.size() && !isBlank(line[i])) ++i;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    // Example: "infomsg 3   a  b " with n 2 gives "a  b": the blanks before it are skipped, the
    // inner pair kept and the trailing one dropped.
    std::string rest(line.substr(i));
    while (!rest.empty() && isBlank(rest.back())) rest.pop_back();
    return rest;
}

}  // namespace

// Quotes are special only at the start of a word: a"b stays one word with its quote in it.
bool splitConsoleWords(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string word;
        // "" gives an empty word; text right after a closing quote starts a new word, so "ab"cd
        // gives ab and cd.
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            word = std::string(line.substr(i + 1, close - i - 1));
            // The scan carries on after the closing quote without needing a blank there.
            i = close + 1;
        } else {
            while (i < line.size() && !isBlank(line[i])) word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return true;
}

namespace {

// One command of the console: its word, its usages for the help (each the word and its arguments), and what runs
// it with the line's words (its own first) and the line itself.
struct Command {
    // A built-in command word is looked up by exact, case-sensitive comparison with the line's
    // first word.
    const char* word;
    // The argument text leaves out the word itself; usage() puts the two together.
    std::vector<std::string> arguments;  // one entry per usage; "" for a command without arguments
    Console::Reply (*run)(const Command& self, SimHost& host, const Console& console, const std::vector<std::string>& w,
                          std::string_view line);

    // i must be below arguments.size(); operator[] does no check.
    std::string usage(std::size_t i = 0) const {
        return arguments[i].empty() ? std::string(word) : std::string(word) + " " + arguments[i];
    }
    // Reports the first usage only, even for a command listing several.
    Console::Reply usageError() const { return error("usage: " + usage()); }
};

// Joins the preset names with "|" for the help, e.g. two names a and b give "a|b".
std::string presetChoice() {
    std::string names;
    for (const auto& n : detector::presetNames()) names += (names.empty() ? "" : "|") + n;
    return names;
}

// A missing arg is sent as 0; a nonzero result from fireEvent is reported as the host shutting
// down.
Console::Reply runEvent(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                        std::string_view) {
    // Takes 3 or 4 words: the command, the module, the event and an optional number.
    if (w.size() < 3 || w.size() > 4) return self.usageError();
    std::int32_t arg = 0;
    if (w.size() == 4 && !parseInt32(w[3], arg)) return error("argument is not a number: " + w[3]);
    // The words are passed to the host as typed.
    if (host.fireEvent(w[1], w[2], arg) != 0) return error("host is shutting down");
    return ok();
}

Console::Reply runPlug(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                       std::string_view) {
    if (w.size() != 1) return self.usageError();
    host.plugDevice();
    return ok();
}

// A nonzero result from unplugDevice is reported as no such device plugged in.
Console::Reply runUnplug(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                         std::string_view) {
    if (w.size() != 2) return self.usageError();
    std::int32_t dev = 0;
    if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
    if (host.unplugDevice(dev) != 0) return error("no device " + w[1] + " plugged in");
    return ok();
}

// A nonzero result from replugDevice is reported as the device not being unplugged.
Console::Reply runReplug(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                         std::string_view) {
    if (w.size() != 2) return self.usageError();
    std::int32_t dev = 0;
    if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
    if (host.replugDevice(dev) != 0) return error("device " + w[1] + " is not unplugged");
    return ok();
}

// Without a time ms stays 0, and that 0 is what is passed for "on".
Console::Reply runBusy(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                       std::string_view) {
    if (w.size() < 3 || w.size() > 4) return self.usageError();
    std::int32_t dev = 0;
    if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
    if (w[2] != "on" && w[2] != "off") return error("expected on or off: " + w[2]);
    std::int32_t ms = 0;
    // A negative time is rejected along with text that is not a number.
    if (w.size() == 4 && (!parseInt32(w[3], ms) || ms < 0)) return error("bad time in ms: " + w[3]);
    // Checked after the time has parsed, so "busy 1 off x" reports the bad time first.
    if (w.size() == 4 && w[2] == "off") return error("a release time goes with on");
    if (host.setBusy(dev, w[2] == "on", std::chrono::milliseconds(ms)) != 0) return error("no device " + w[1]);
    return ok();
}

// The mode word is tried first, so a count is parsed only when it is none of next, always and off.
Console::Reply runFail(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                       std::string_view) {
    if (w.size() != 3) return self.usageError();
    auto mode = parseFailureMode(w[2]);
    std::int32_t nth = 0;
    // Counts start at 1; 0 and negatives are rejected.
    if (!mode && (!parseInt32(w[2], nth) || nth < 1))
        return error("expected next, always, off or a count from 1: " + w[2]);
    // The operation is checked only after its argument has been accepted.
    if (!host.isKnownOperation(w[1])) return error("unknown operation " + w[1]);
    // A mode goes to setFailure, a count to failNth.
    if (mode)
        host.setFailure(w[1], *mode);
    else
        host.failNth(w[1], static_cast<unsigned>(nth));
    return ok();
}

// The message comes from the raw line, not from the split words, so quotes and runs of blanks
// reach the host unchanged; "infomsg 2" alone sets an empty message.
Console::Reply runInfomsg(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                          std::string_view line) {
    if (w.size() < 2) return self.usageError();
    std::int32_t dev = 0;
    if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
    if (host.setInfoMessage(dev, restAfterWords(line, 2)) != 0) return error("no device " + w[1]);
    return ok();
}

// "off" passes an empty optional to the host; anything else must parse as a number.
Console::Reply runDacanalog(const Command& self, SimHost& host, const Console&, const std::vector<std::string>& w,
                            std::string_view) {
    if (w.size() != 4) return self.usageError();
    std::int32_t dev = 0, index = 0;
    if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
    if (!parseInt32(w[2], index)) return error("index is not a number: " + w[2]);
    std::optional<double> level;
    if (w[3] != "off") {
        level = platform::parseWhole<double>(w[3]);
        if (!level) return error("bad level: " + w[3]);
    }
    // Any nonzero result from the host is reported as an unknown DAC on that device.
    if (host.setDacAnalogOverride(dev, index, level) != 0) return error("no DAC " + w[2] + " on device " + w[1]);
    return ok();
}

// The sub-command and its exact word count choose the branch; any other shape gets the combined
// usage.
Console::Reply runDetector(const Command&, SimHost& host, const Console&, const std::vector<std::string>& w,
                           std::string_view) {
    const char* usage = "usage: detector <dev> preset <name> | detector <dev> set <knob> <value> | detector <dev> show";
    if (w.size() < 3) return error(usage);
    std::int32_t dev = 0;
    if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
    std::string why;
    // The host fills why when it refuses, and that text becomes the error.
    if (w[2] == "preset" && w.size() == 4) {
        if (host.setDetectorPreset(dev, w[3], &why) != 0) return error(why);
        return ok();
    }
    if (w[2] == "set" && w.size() == 5) {
        if (host.setDetectorKnob(dev, w[3], w[4], &why) != 0) return error(why);
        return ok();
    }
    // show prints one "knob value" line per setting before the closing "ok".
    if (w[2] == "show" && w.size() == 3) {
        const auto settings = host.detectorSettings(dev);
        if (!settings) return error("no device " + w[1]);
        Console::Reply r;
        for (const auto& [knob, value] : detector::knobValues(*settings)) r.lines.push_back(knob + " " + value);
        r.lines.emplace_back("ok");
        return r;
    }
    return error(usage);
}

// What shines on a device in its acquisitions (sim/detector/README.md).
Console::Reply runBeam(const Command&, SimHost& host, const Console&, const std::vector<std::string>& w,
                       std::string_view) {
    // The words after the device id are handed to setBeam, which checks their shape and fills why.
    if (w.size() < 3)
        return error("usage: beam <dev> off | spot <x> <y> <sigma> <rate> [energy] | flat <rate> [energy]");
    std::int32_t dev = 0;
    if (!parseInt32(w[1], dev)) return error("device is not a number: " + w[1]);
    std::string why;
    if (host.setBeam(dev, std::vector<std::string>(w.begin() + 2, w.end()), &why) != 0) return error(why);
    return ok();
}

// Prints every journal entry, one per line, and ends with "ok".
Console::Reply runLog(const Command&, SimHost& host, const Console&, const std::vector<std::string>&,
                      std::string_view) {
    Console::Reply r;
    for (const auto& e : host.journal()) r.lines.push_back(e.line());
    r.lines.push_back("ok");
    return r;
}

// The whole help is a single line, the usages joined by " | ".
Console::Reply runHelp(const Command&, SimHost&, const Console& console, const std::vector<std::string>&,
                       std::string_view) {
    return {{console.helpText(), "ok"}, false};
}

// Only this handler sets quit, and it still answers "ok" first.
Console::Reply runQuit(const Command&, SimHost&, const Console&, const std::vector<std::string>&, std::string_view) {
    return {{"ok"}, true};
}

// The commands in the order the help lists them; a program's own commands are listed before "log".
const std::vector<Command>& commands() {
    // Built on first use, so the preset names are read once and then kept.
    static const std::vector<Command> table = {
        {"event", {"<module> <event> [arg]"}, runEvent},
        {"plug", {""}, runPlug},
        {"unplug", {"<dev>"}, runUnplug},
        {"replug", {"<dev>"}, runReplug},
        {"busy", {"<dev> on|off [ms]"}, runBusy},
        {"fail", {"<operation> next|always|off|<n>"}, runFail},
        {"infomsg", {"<n> <text>"}, runInfomsg},
        {"dacanalog", {"<dev> <index> <level>|off"}, runDacanalog},
        {"detector", {"<dev> preset " + presetChoice(), "<dev> set <knob> <value>", "<dev> show"}, runDetector},
        {"beam", {"<dev> off", "<dev> spot <x> <y> <sigma> <rate> [energy]", "<dev> flat <rate> [energy]"}, runBeam},
        {"log", {""}, runLog},
        {"help", {""}, runHelp},
        {"quit", {""}, runQuit},
    };
    return table;
}

}  // namespace

// Appended after the earlier ones; for a repeated word the first one added wins in execute.
void Console::addCommand(std::string word, std::string usage, Handler handler) {
    added_.push_back({std::move(word), std::move(usage), std::move(handler)});
}

// The added usages keep the order in which they were added.
std::string Console::helpText() const {
    std::vector<std::string> usages;
    for (const Added& a : added_) usages.push_back(a.usage);
    return helpWith(usages);
}

// Example tail: "... | beam <dev> flat <rate> [energy] | <added usages> | log | help | quit".
std::string Console::helpWith(const std::vector<std::string>& usages) {
    std::string text;
    auto add = [&](const std::string& usage) { text += (text.empty() ? "" : " | ") + usage; };
    for (const Command& c : commands()) {
        // The added usages go just before log's own, so they come after the device commands.
        if (std::string_view(c.word) == "log")
            for (const auto& u : usages) add(u);
        for (std::size_t i = 0; i < c.arguments.size(); ++i) add(c.usage(i));
    }
    return text;
}

// Returns one reply in every case, built-in or added, and never throws for an unknown word.
Console::Reply Console::execute(std::string_view line) {
    std::vector<std::string> w;
    // A line with an open quote is refused whole; nothing of it runs.
    if (!splitConsoleWords(line, w)) return error("unterminated quote");
    // A blank line gives a reply with no lines at all, not even "ok".
    if (w.empty()) return {};
    // Built-ins are matched first, so an added command with a built-in word is never reached.
    for (const Command& c : commands())
        if (w[0] == c.word) return c.run(c, host_, *this, w, line);
    // Added handlers get only the words, not the raw line.
    for (const Added& a : added_)
        if (a.word == w[0]) return a.handler(w);
    // Words are case-sensitive, so "Help" is unknown.
    return error("unknown command " + w[0]);
}

}  // namespace sim
