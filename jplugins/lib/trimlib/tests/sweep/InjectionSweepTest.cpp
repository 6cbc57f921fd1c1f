// The injection sweep of a whole equalization: one clean run on the simulated detector records every host
// operation it calls; then, for every operation and a spread of its occurrences across the run (and for the output
// files' writes and closes), the run is repeated with that one call failing. Each outcome must be a failure (-1)
// whose host log names what failed, with no file beyond what the clean run had written by then, or a success whose
// files, masks and DACs equal the clean run's. Each failure is followed by a retry of the same object, which must
// end with the files, masks and DACs of a clean run that drew the same noise, or fail with a message. Small
// settings keep each run short (CTest label trimlib-sweep).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../SimOutcome.h"
#include "../TestSupport.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/OutputFiles.h"
#include "sim/SimHost.h"

namespace trimlib {
namespace {

namespace fs = std::filesystem;
using test::FailingOps;
using test::Outcome;
using test::TempCwd;

constexpr std::uint64_t kSeed = 20261216;
constexpr const char* kDeviceName = "W0012_H07";

// What a failure of each operation is logged as (the engine's own texts).
const std::map<std::string, std::vector<std::string>> kMessages = {
    {"performDigitalTest", {"Digital test failed"}},
    {"readFrameData", {"Reading result frame of digital test failed."}},
    {"getPixelConfig", {"Error getting pixel configuration"}},
    {"getDacs", {"Error getting DACs"}},
    {"setDacs", {"Error settings DACs", "Error setting DACs"}},
    {"senseDac", {"Error sensing DAC"}},
    {"setDacAnalog", {"Error setting DAC level"}},
    {"setPixelConfig", {"Error settings PixCfg"}},
    {"performAcquisition", {"Error performing acquisition"}},
    {"getFrame", {"Error getting frame"}},
    {"savePixelConfig", {"Error saving PixCfg"}},
};

// Operations whose failure the engine leaves aside as written; the run must then end as the clean one: the
// readout settings (sent again before every frame), the bias (the run goes on without bias control), the device
// name (the files then start with their suffix; names are compared without the device name).
const std::set<std::string> kIgnored = {"setReadoutSettings", "getHwItemCount", "getHwItemInfo", "setHwItem",
                                        "getDeviceInfo"};

// A spread of occurrences: the first two, the last two and evenly between, at most `most`.
std::vector<unsigned> spread(unsigned count, unsigned most) {
    std::set<unsigned> picks = {1, count};
    if (count >= 2) picks.insert(2);
    if (count >= 2) picks.insert(count - 1);
    for (unsigned k = 1; k + 1 < most && picks.size() < most; ++k) picks.insert(1 + (count - 1) * k / (most - 1));
    return {picks.begin(), picks.end()};
}

class InjectionSweep : public ::testing::Test {
protected:
    // One whole equalization on a fresh host and directory; `inject` arms the failure. A run that failed is
    // followed by a retry of the same object without new parameters (and without the failure), whose outcome goes
    // to `retried` with the failed run's files before it in `failedFiles`, and by a clean run on a new host that
    // first draws the noise the failed run drew, in `reference`: the retry must end as that clean run.
    struct Retry {
        std::map<std::string, std::string> failedFiles;
        Outcome retried, reference;
    };
    static Outcome run(const std::function<void(sim::SimHost&)>& inject,
                       std::map<std::string, unsigned>* counts = nullptr, Retry* retry = nullptr,
                       const std::function<void()>& beforeRetry = {},
                       std::map<std::string, unsigned, std::less<>>* refinementStart = nullptr) {
        test::Draws draws;
        Outcome o;
        {
            TempCwd cwd;
            sim::SimHost host(sim::detectorHostOptions(1, kSeed));
            host.resetCallCounts();
            inject(host);
            Equalization eq(0);
            o = runOn(host, eq, refinementStart);
            if (counts != nullptr)
                for (const auto& [name, n] : host.callCounts()) (*counts)[name] = n;
            if (retry == nullptr || o.result == 0) return o;
            host.clearFailures();
            if (beforeRetry) beforeRetry();
            draws = test::drawsOf(host);
            host.clearJournal();
            retry->failedFiles = o.files;
            retry->retried = runOn(host, eq);
        }
        TempCwd cwd;
        sim::SimHost host(sim::detectorHostOptions(1, kSeed));
        test::advance(host, draws);
        host.clearJournal();
        Equalization eq(0);
        retry->reference = runOn(host, eq);
        return o;
    }
    static Outcome runOn(sim::SimHost& host, Equalization& eq,
                         std::map<std::string, unsigned, std::less<>>* refinementStart = nullptr) {
        setHostTable(host.table());
        // The calls made before the refinement begins, for a sweep that reaches its own.
        test::RecordingSink sink;
        sink.onStage = [&](const EqualizationReport& r) {
            if (refinementStart != nullptr && refinementStart->empty() && r.stageText == "Refinement pass 1")
                *refinementStart = host.callCounts();
        };
        eq.progressSink = &sink;
        eq.loopCount = 2;
        eq.refinePasses = 2;
        eq.maxMaskedPixels = 100;
        const std::int32_t result = eq.runEqualization();
        setHostTable(nullptr);
        return test::outcomeOf(result, host, kDeviceName);
    }

    // A retry ends as a clean run that drew the same noise, or fails with a message.
    static void judgeRetry(const Retry& r) {
        ASSERT_EQ(r.reference.result, 0);
        if (r.retried.result != 0) {
            EXPECT_EQ(r.retried.result, -1);
            EXPECT_FALSE(r.retried.logs.empty()) << "a failed retry without a message";
            return;
        }
        EXPECT_EQ(test::retriedFilesDiffer(r.failedFiles, r.retried.files, r.reference.files), "")
            << "a retry with other files";
        EXPECT_EQ(r.retried.dacs, r.reference.dacs);
        EXPECT_TRUE(r.retried.config == r.reference.config) << "a retry with another configuration";
    }

    // Judges one injected run against the clean one.
    void judge(const Outcome& o, const std::vector<std::string>& messages) const {
        if (o.result == 0) {
            EXPECT_TRUE(o.files == clean_.files) << "a success with other files";
            EXPECT_EQ(o.dacs, clean_.dacs);
            EXPECT_TRUE(o.config == clean_.config) << "a success with another configuration";
            return;
        }
        ASSERT_EQ(o.result, -1);
        ASSERT_FALSE(o.logs.empty()) << "a failure without a message";
        bool named = false;
        for (const auto& m : messages) named = named || o.logs.front().find(m) != std::string::npos;
        EXPECT_TRUE(named) << o.logs.front();
        // Everything written up to the failure is what the clean run wrote by then: no file (no mask among them)
        // holds what the clean run's does not, and none is cut short of a whole map.
        for (const auto& [name, bytes] : o.files) {
            const auto it = clean_.files.find(name);
            ASSERT_NE(it, clean_.files.end()) << name;
            EXPECT_EQ(it->second.compare(0, bytes.size(), bytes), 0) << name << " is not the clean run's";
            if (name.find(".bpc") == std::string::npos) {
                EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n') % 256, 0) << name << " holds part of a map";
            }
        }
    }

    void SetUp() override {
        clean_ = run([](sim::SimHost&) {}, &counts_, nullptr, {}, &refinementStart_);
        ASSERT_FALSE(refinementStart_.empty());
        ASSERT_EQ(clean_.result, 0);
        ASSERT_GT(clean_.files.size(), 20u);
    }

    Outcome clean_;
    std::map<std::string, unsigned> counts_;
    std::map<std::string, unsigned, std::less<>> refinementStart_;  // calls made before the first refinement pass
};

TEST_F(InjectionSweep, EveryHostOperationOfAWholeEqualizationFailingAtASpreadOfItsCalls) {
    int runs = 0;
    for (const auto& [op, count] : counts_) {
        if (count == 0) continue;
        const bool ignored = kIgnored.count(op) != 0;
        const auto messages = kMessages.find(op);
        ASSERT_TRUE(ignored || messages != kMessages.end()) << "an operation the sweep does not know: " << op;
        std::vector<unsigned> picks = spread(count, count > 100 ? 8 : 4);
        // And the operation's first call in the refinement passes, when they make one.
        const auto before = refinementStart_.find(op);
        const unsigned first = (before != refinementStart_.end() ? before->second : 0) + 1;
        if (first <= count && std::find(picks.begin(), picks.end(), first) == picks.end()) picks.push_back(first);
        for (unsigned n : picks) {
            SCOPED_TRACE(op + " call " + std::to_string(n) + " of " + std::to_string(count));
            const std::string name = op;
            Retry retry;
            const Outcome o = run([&name, n](sim::SimHost& h) { h.failNth(name, n); }, nullptr, &retry);
            if (ignored) {
                EXPECT_EQ(o.result, 0);
                judge(o, {});
            } else {
                judge(o, messages->second);
                if (o.result != 0) judgeRetry(retry);
            }
            ++runs;
        }
    }
    std::printf("%d injected runs over %zu operations:", runs, counts_.size());
    for (const auto& [op, count] : counts_) std::printf(" %s %u", op.c_str(), count);
    std::printf("\n");
}

TEST_F(InjectionSweep, OutputFileWritesAndClosesFailing) {
    FailingOps counting;
    setFileOps(&counting);
    run([](sim::SimHost&) {});
    setFileOps(nullptr);
    ASSERT_GT(counting.writes, 20);
    for (const bool close : {false, true}) {
        for (unsigned n : spread(static_cast<unsigned>(counting.writes), 6)) {
            SCOPED_TRACE(std::string(close ? "close " : "write ") + std::to_string(n));
            FailingOps ops;
            (close ? ops.failClose : ops.failWrite) = static_cast<int>(n);
            setFileOps(&ops);
            Retry retry;
            const Outcome o = run([](sim::SimHost&) {}, nullptr, &retry, [] { setFileOps(nullptr); });
            setFileOps(nullptr);
            EXPECT_EQ(o.result, -1);
            judge(o, {"Error writing file Equalization"});
            judgeRetry(retry);
        }
    }
}

}  // namespace
}  // namespace trimlib
