#pragma once

// Where an equalization's progress goes: to the static Java callbacks in the library, to a recorder in tests.
// Both calls are made synchronously on the thread of the run.

#include <cstdint>
#include <string>

namespace trimlib {

struct EqualizationReport {
    std::int32_t deviceId = 0;
    double meanThl = 0, meanThh = 0, rmsThl = 0, rmsThh = 0;
    std::int32_t statCount1 = 0, statCount2 = 0;
    std::string stageText;
};

struct FinderReport {
    std::int32_t deviceId = 0;
    std::int32_t subGrid = 0;  // 1-based
    std::int32_t threshold = 0;
    std::int32_t active = 0;
    std::int32_t percent = 0;
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void equalizationProgress(const EqualizationReport& report) = 0;
    virtual void thresholdFinderProgress(const FinderReport& report) = 0;
};

/// The sink new objects report to (the JNI library installs the Java one when it is loaded); null: none.
void setDefaultProgressSink(ProgressSink* sink);
ProgressSink* defaultProgressSink();

}  // namespace trimlib
