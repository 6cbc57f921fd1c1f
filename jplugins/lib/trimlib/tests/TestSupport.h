#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jplugins/lib/trimlib/OutputFiles.h"
#include "jplugins/lib/trimlib/ProgressSink.h"
#include "platform/testing/TestSupport.h"

namespace trimlib::test {

/// Records every report with the thread it arrived on; optionally runs an action on each finder report.
class RecordingSink : public ProgressSink {
public:
    std::vector<EqualizationReport> stages;
    std::vector<FinderReport> steps;
    std::vector<std::thread::id> threads;
    std::function<void(const FinderReport&)> onStep;
    std::function<void(const EqualizationReport&)> onStage;

    void equalizationProgress(const EqualizationReport& r) override {
        stages.push_back(r);
        threads.push_back(std::this_thread::get_id());
        if (onStage) onStage(r);
    }
    void thresholdFinderProgress(const FinderReport& r) override {
        steps.push_back(r);
        threads.push_back(std::this_thread::get_id());
        if (onStep) onStep(r);
    }
    std::vector<std::string> stageTexts() const {
        std::vector<std::string> texts;
        for (const auto& s : stages)
            if (texts.empty() || texts.back() != s.stageText) texts.push_back(s.stageText);
        return texts;
    }
};

/// A fresh temporary directory that is the current directory while the object lives.
class TempCwd {
public:
    TempCwd() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    ~TempCwd() { std::filesystem::current_path(old_); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    std::filesystem::path old_;
    platform::testing::TempDir dir_{"trimlib-test"};
};

inline std::size_t lineCount(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

/// What a text-mode write of the given text leaves in a file: line feeds become this platform's line end.
inline std::string inTextMode(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
#else
    return text;
#endif
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// File operations that fail the n-th write (after half of its bytes went out, as on a disk that fills up) or the
/// n-th close (after the real one).
class FailingOps : public FileOps {
public:
    int failWrite = 0, failClose = 0;
    int writes = 0, closes = 0;
    bool write(std::FILE* f, const char* data, std::size_t n) override {
        if (++writes != failWrite) return FileOps::write(f, data, n);
        FileOps::write(f, data, n / 2);
        return false;
    }
    bool close(std::FILE* f) override {
        const bool ok = FileOps::close(f);
        return ++closes == failClose ? false : ok;
    }
};

}  // namespace trimlib::test
