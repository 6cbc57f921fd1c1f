// A client's session (variables, DACs, acquisitions followed on the status port: one of repetitions shorter than a
// tick between two into the same frame files, the last frame of each) run once cleanly,
// then again with each host call it made failing in turn. Every outcome must be a reported failure (-ERR, or an
// error status on the status port) or replies equal to the clean run's; what telectl shows must stay what the
// device holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "AcquisitionSupport.h"

namespace telectl::test {
namespace {

struct Outcome {
    Lines requests;
    std::vector<Lines> replies;  // one per request
    std::vector<Lines> status;   // per run, its ACQ_STATUS messages (its progress values differ from run to run)
    std::map<std::string, unsigned, std::less<>> calls;
    std::string deviceThl, deviceAcqCount;  // what the device holds at the end
};

const char* const kD1 = "D1";

/// The session; with an operation, its n-th call from the session's start fails.
Outcome session(PluginHarness& harness, const std::string& operation = {}, unsigned n = 0) {
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    harness.host().resetCallCounts();
    if (!operation.empty()) harness.host().failNth(operation, n);
    Outcome o;
    auto ask = [&](const std::string& request) -> const Lines& {
        o.requests.push_back(request);
        o.replies.push_back(client->request(request));
        return o.replies.back();
    };
    ask("setval 1 ACQ_AcqTime=0.1");
    ask("getval 1 ACQ_AcqTime");
    ask("setval 1 DACV_THL[0]=200");
    ask("getdacs 1 0");
    ask("savedacs 1");
    ask("loaddacs 1");
    ask("setval 1 ACQ_FileOutputEnabled=TRUE");
    ask("setval 1 ACQ_FileName=" + scratch.hostName("run.txt"));
    auto run = [&] {
        o.status.emplace_back();
        if (ask("start 1") == Lines{"+OK"}) {
            for (const auto& m : status.readUntil(kD1, "ACQ_STATUS: finished", std::chrono::seconds(10)))
                if (m.starts_with("ACQ_STATUS")) o.status.back().push_back(m);
        }
        ask("getlastframe 1");
    };
    ask("setval 1 ACQ_AcqCount=3");
    run();
    // Repetitions shorter than a tick, then the first run's files written again at once: a frame whose write
    // fails must never be answered with the picture an earlier run left under its name.
    for (const char* setting :
         {"ACQ_AcqCount=2", "ACQ_AcqTime=0.02", "ACQ_RepeatEnabled=TRUE", "ACQ_RepeatCount=3", "ACQ_RepeatDigits=4"})
        ask(std::string("setval 1 ") + setting);
    run();
    for (const char* setting : {"ACQ_AcqCount=3", "ACQ_AcqTime=0.1", "ACQ_RepeatEnabled=FALSE"})
        ask(std::string("setval 1 ") + setting);
    run();
    ask("getval 1 DACV_THL[0]");
    ask("getval 1 ACQ_AcqCount");
    o.calls = harness.host().callCounts();
    harness.host().clearFailures();
    harness.host().withDevice(1, [&](sim::SimDevice& d) {
        o.deviceThl = std::to_string(d.dacValues.at(0));
        o.deviceAcqCount = std::to_string(d.settings.acqPars.acqCount);
        return 0;
    });
    return o;
}

// A level the host could not measure is shown as not measured: an honest answer, not a wrong one.
bool sameButUnmeasured(const Lines& injected, const Lines& clean) {
    if (injected.size() != clean.size()) return false;
    for (std::size_t i = 0; i < injected.size(); ++i) {
        if (injected[i] == clean[i]) continue;
        if (!injected[i].starts_with("A_") || !injected[i].ends_with("=NA")) return false;
    }
    return true;
}

/// The status messages with repeated completion lines taken as one.
Lines shape(const Lines& status) {
    Lines shape;
    for (const auto& m : status)
        if (shape.empty() || m != shape.back()) shape.push_back(m);
    return shape;
}

/// The first line that differs, and the clean run's line there.
std::string difference(const Lines& injected, const Lines& clean) {
    for (std::size_t i = 0; i < injected.size() && i < clean.size(); ++i)
        if (injected[i] != clean[i]) return injected[i] + " (clean: " + clean[i] + ")";
    return std::to_string(injected.size()) + " lines (clean: " + std::to_string(clean.size()) + ")";
}

void expectSound(const Outcome& clean, const Outcome& injected, const std::string& what) {
    ASSERT_EQ(injected.replies.size(), clean.replies.size()) << what;
    bool failed = false;  // after a reported failure the session may go on differently
    std::size_t runs = 0;
    for (std::size_t i = 0; i < injected.replies.size(); ++i) {
        const Lines& reply = injected.replies[i];
        const std::string& request = injected.requests[i];
        ASSERT_FALSE(reply.empty()) << what << ": no reply to " << request;
        const std::string& last = reply.back();
        EXPECT_TRUE(last == "+OK" || last.starts_with("-ERR ")) << what << ": " << request << " -> " << last;
        if (failed) continue;
        if (last.starts_with("-ERR ")) {
            failed = true;
            continue;
        }
        if (reply != clean.replies[i] && !sameButUnmeasured(reply, clean.replies[i]))
            ADD_FAILURE() << what << ": " << request
                          << " answered otherwise without an error: " << difference(reply, clean.replies[i]);
        if (request == "start 1") {
            const Lines& status = injected.status.at(runs);
            const Lines& cleanStatus = clean.status.at(runs);
            ++runs;
            // An error on the status port (progress not read, a frame file not written) is a reported failure.
            if (std::any_of(status.begin(), status.end(),
                            [](const std::string& m) { return m.starts_with("ACQ_STATUS: Error "); })) {
                failed = true;
                continue;
            }
            // Frames that complete within one tick share one completion line, so only the shape is the same.
            EXPECT_EQ(shape(status), shape(cleanStatus)) << what;
        }
    }
    // Whatever failed, telectl shows what the device holds.
    EXPECT_EQ(injected.replies[injected.replies.size() - 2], (Lines{injected.deviceThl, "+OK"})) << what;
    EXPECT_EQ(injected.replies.back(), (Lines{injected.deviceAcqCount, "+OK"})) << what;
}

/// Runs in a directory of its own: a session whose file name was refused has the host write frames under its
/// default name, in the working directory.
class WorkingDirectory {
public:
    WorkingDirectory() : before_(std::filesystem::current_path()) { std::filesystem::current_path(temp_.path()); }
    ~WorkingDirectory() { std::filesystem::current_path(before_); }

private:
    platform::testing::TempDir temp_{"telectl-sweep"};
    std::filesystem::path before_;
};

TEST(InjectionSweep, EveryHostCallOfASessionFailingInTurn) {
    WorkingDirectory directory;
    Outcome clean;
    {
        PluginHarness harness;
        clean = session(harness);
    }
    ASSERT_EQ(clean.replies.back(), (Lines{"3", "+OK"}));
    for (const Lines& status : clean.status) {
        ASSERT_EQ(status.front(), "ACQ_STATUS: started");
        ASSERT_EQ(status.back(), "ACQ_STATUS: finished");
    }
    for (std::size_t i = 0; i < clean.requests.size(); ++i) {
        if (clean.requests[i] == "getlastframe 1") {
            ASSERT_EQ(clean.replies[i].back(), "+OK") << "getlastframe " << i;
        }
    }

    int runs = 0;
    std::string swept;
    for (const auto& [operation, count] : clean.calls) swept += " " + operation + "x" + std::to_string(count);
    for (const auto& [operation, count] : clean.calls) {
        // callFunction is the device-module functions, each swept by its own name. The host's frame-file writes
        // are swept too: a cut picture must come back as an error, never as +OK.
        if (operation == "callFunction" || count == 0) continue;
        // A spread of occurrences: the first, the middle and the last.
        for (unsigned n : std::set<unsigned>{1, (count + 1) / 2, count}) {
            const std::string what = operation + " call " + std::to_string(n) + " of " + std::to_string(count);
            SCOPED_TRACE(what);
            PluginHarness harness;
            expectSound(clean, session(harness, operation, n), what);
            ++runs;
        }
    }
    EXPECT_GT(runs, 20);
    std::printf("%d sessions with one failing call each; calls of the clean session:%s\n", runs, swept.c_str());
}

}  // namespace
}  // namespace telectl::test
