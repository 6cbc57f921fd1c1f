// Fault sweeps over the simulated bus: model time for the runs, and the faults to inject, made from the calls a
// clean run made (every write, status query and read fails in turn; unplug, stall and partial write at every write).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "flasher/Report.h"
#include "usb/SimBus.h"

namespace flasher::test {

// Bus time that only the runs' own waits move: a sweep sits out no real time, and a run that goes on waiting past
// `kRunaway` is stopped by an exception from its sleeper instead of hanging the test.
class ModelTime {
public:
    struct Runaway {};
    static constexpr std::chrono::seconds kRunaway{600};

    ModelTime() {
        bus().useModelTime(true);
        restart();
    }
    ~ModelTime() { bus().useModelTime(false); }
    ModelTime(const ModelTime&) = delete;
    ModelTime& operator=(const ModelTime&) = delete;

    void restart() { start_ = bus().now(); }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(bus().now() - start_);
    }
    Sleeper sleeper() {
        return [this](std::chrono::milliseconds d) {
            bus().advance(d);
            if (elapsed() > kRunaway) throw Runaway{};
        };
    }

private:
    static usb::sim::SimBus& bus() { return usb::sim::SimBus::instance(); }
    usb::sim::SimBus::Clock::time_point start_{};
};

// The faults for a sweep over `calls`. A stage is the part of the run after one write and before the next. Every
// call of the first `edge` and the last `edge` stages is taken; in between, the calls of every `stride`-th stage.
inline std::vector<std::string> sweepFaults(const std::vector<usb::sim::BusCall>& calls, unsigned edge = 1000,
                                            unsigned stride = 1) {
    using usb::sim::BusCall;
    unsigned writes = 0;
    for (const BusCall& c : calls) writes += c.kind == BusCall::write;
    std::vector<std::string> faults;
    unsigned stage = 0;
    for (const BusCall& c : calls) {
        if (c.kind == BusCall::write) ++stage;
        bool taken = stage <= edge || stage + edge > writes || stage % stride == 0;
        if (!taken) continue;
        std::string n = std::to_string(c.index);
        switch (c.kind) {
            case BusCall::write:
                for (const char* f : {"write@N:1", "write@N", "unplug@N", "stall@N", "stall@N:2000", "partial@N"}) {
                    std::string fault = f;
                    fault.replace(fault.find('N'), 1, n);
                    faults.push_back(fault);
                }
                break;
            case BusCall::status:
                faults.push_back("status@" + n + ":1");
                faults.push_back("status@" + n);
                break;
            case BusCall::read:
                faults.push_back("read@" + n + ":1");
                faults.push_back("read@" + n);
                break;
        }
    }
    return faults;
}

}  // namespace flasher::test
