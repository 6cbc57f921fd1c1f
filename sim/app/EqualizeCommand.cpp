/*
 * Runs an equalization from the console. After the command word, it takes a device, an output
 * directory and any number of "name=value" parameter words. It checks that the device exists and
 * is not acquiring, parses the parameters into EqParameters, and creates the output directory. It
 * then installs the host's table as trimlib's process-wide host link, runs trimlib::Equalization
 * while StageEcho prints each new stage to standard error, and removes the table again. A failure
 * reports the stage reached and the newest "TrimLib: " log entry written during the run; success
 * replies with the final statistics and "ok".
 */
#include "sim/app/EqualizeCommand.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "jplugins/lib/trimlib/EqParameters.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "platform/WholeNumber.h"
#include "sim/SimHost.h"

namespace sim {

namespace {

using trimlib::EqParameters;

Console::Reply error(const std::string& why) {
    return {{"error: " + why}, false};
}

// Stores one "<name>=<value>" (the Java parameter object's field names, flags 0 or 1); the reason when the name or
// the value is not one of a parameter.
std::string assign(EqParameters& p, const std::string& word) {
    // Splits at the first '=', so a value may itself contain '='. An empty name or an unknown name
    // lists every known parameter.
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) return "expected <param>=<value>: " + word;
    const std::string name = word.substr(0, eq), text = word.substr(eq + 1);
    const trimlib::EqParameter* row = trimlib::findEqParameter(name);
    if (row == nullptr) {
        std::string known;
        for (const trimlib::EqParameter& f : trimlib::kEqParameters)
            known += (known.empty() ? "" : " ") + std::string(f.name);
        return "unknown parameter " + name + " (the parameters: " + known + ")";
    }
    const std::string bad = "bad value for " + name + ": " + text;
    switch (row->type()) {
        case trimlib::JavaType::Boolean:
            if (text != "0" && text != "1") return bad + " (0 or 1)";
            p.set<std::uint8_t>(name, text == "1" ? 1 : 0);
            break;
        case trimlib::JavaType::Int: {
            const auto v = platform::parseWhole<std::int32_t>(text);
            // Int fields flagged zeroOrOne accept only 0 or 1; other ints take any parsed 32-bit
            // value.
            if (!v || (row->zeroOrOne && *v != 0 && *v != 1)) return bad + (row->zeroOrOne ? " (0 or 1)" : "");
            p.set<std::int32_t>(name, *v);
            break;
        }
        case trimlib::JavaType::Double: {
            const auto v = platform::parseWhole<double>(text);
            if (!v || !std::isfinite(*v)) return bad;
            p.set<double>(name, *v);
            break;
        }
    }
    return {};
}

// Shows each stage once on standard error while the console waits for the run.
class StageEcho : public trimlib::ProgressSink {
public:
    explicit StageEcho(int device) : device_(device) {}
    void equalizationProgress(const trimlib::EqualizationReport& r) override {
        // Only consecutive repeats are suppressed; a stage that comes back after another is
        // printed again.
        if (r.stageText == last_) return;
        last_ = r.stageText;
        std::fprintf(stderr, "corvane-sim: equalize %d: %s\n", device_, last_.c_str());
    }
    void thresholdFinderProgress(const trimlib::FinderReport&) override {}

private:
    int device_;
    std::string last_;
};

std::string fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

}  // namespace

Console::Reply runEqualizeCommand(SimHost& host, const std::vector<std::string>& w) {
    // w[0] is the command word, w[1] the device and w[2] the directory, so three words is the
    // minimum.
    if (w.size() < 3) return error(std::string("usage: ") + kEqualizeUsage);
    const auto device = platform::parseWhole<std::int32_t>(w[1]);
    if (!device) return error("device is not a number: " + w[1]);
    if (!host.detectorSettings(*device)) return error("no device " + w[1]);
    if (host.acquiring(*device)) return error("device " + w[1] + " is acquiring");
    EqParameters parameters;
    for (std::size_t i = 3; i < w.size(); ++i)
        if (const std::string why = assign(parameters, w[i]); !why.empty()) return error(why);

    std::error_code ec;
    // A relative directory is resolved against the process's current directory before it is
    // created.
    const std::filesystem::path directory = std::filesystem::absolute(w[2], ec);
    if (!ec) std::filesystem::create_directories(directory, ec);
    if (ec || !std::filesystem::is_directory(directory))
        return error("cannot make the output directory " + w[2] + (ec ? ": " + ec.message() : ""));

    trimlib::Equalization eq(*device);
    eq.setParameters(parameters);
    eq.outputDirectory = directory.string();
    StageEcho echo(*device);
    eq.progressSink = &echo;
    // The engine reaches the host through one process-wide table; the console runs one equalization at a time.
    trimlib::setHostTable(host.table());
    // Counted before the run so that only "TrimLib: " entries added by this run are used to
    // explain a failure.
    const std::size_t logged = host.journalLog().count("log", "TrimLib: ");
    const auto t0 = std::chrono::steady_clock::now();
    const std::int32_t result = eq.runEqualization();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Cleared after the run whatever its result, so the engine no longer reaches this host.
    trimlib::setHostTable(nullptr);

    if (result != 0) {
        std::string why = "stopped at \"" + eq.stageText + "\"";
        if (host.journalLog().count("log", "TrimLib: ") > logged) {
            const auto entries = host.journal();
            for (auto e = entries.rbegin(); e != entries.rend(); ++e)
                if (e->kind == "log" && e->text.rfind("TrimLib: ", 0) == 0) {
                    // Searches from the newest entry; substr(9) drops the nine characters of
                    // "TrimLib: ".
                    why += ": " + e->text.substr(9);
                    break;
                }
        }
        return error("equalization failed, " + why);
    }
    // thresholdSelect 1 reports the THH statistics; any other value reports THL.
    const bool thh = eq.thresholdSelect == 1;
    Console::Reply reply;
    reply.lines = {
        "mean " + fixed(thh ? eq.meanThh : eq.meanThl, 3),  // of the final sweep's edges
        "rms " + fixed(thh ? eq.rmsThh : eq.rmsThl, 3),
        "inband " + std::to_string(eq.statCount1),  // pixels inside the final band
        "masked " + std::to_string(eq.statCount2),  // pixels the band masks in "_fine.bpc"
        "thrn " + std::to_string(eq.dacs[trimlib::kDacThrn]),
        "dacpixel " + std::to_string(eq.dacs[trimlib::kDacPixel]),
        "seconds " + fixed(seconds, 1),
        "prefix " + eq.outputPrefix,
        "ok",
    };
    return reply;
}

}  // namespace sim
