// How long burnertool.exe's window takes to show a drain of 40,000 text lines (the Qt window's figure comes from
// bench/burnertool.sh): ReceiveDataClick on an empty list and on the next drain (cut back to 32,768 lines first),
// each until the window and its list are repainted with the last line selected. Prints "key value" lines, medians
// of RUNS runs (default 5), in milliseconds. Run under Wine with a display (xvfb-run), on the simulated bus.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "burnertool/core/DrainBenchLines.h"
#include "burnertool/win32/Win32Form.h"
#include "usb/SimBus.h"

namespace {

using usb::sim::SimBus;

using burner::bench::kLines;
using burner::bench::median;
using burner::bench::textLines;

double nowMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void pump(HWND form) {
    RedrawWindow(form, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace

int main() {
    const char* runsText = std::getenv("RUNS");
    const int runs = std::max(1, std::atoi(runsText ? runsText : "5"));
    auto driver = usb::makeSimDriver();
    std::vector<double> first, next;
    for (int r = 0; r < runs; ++r) {
        SimBus::instance().clear();
        int id = SimBus::instance().attach("Lumetra2 USB Bench");
        burner::Win32Form form(*driver);
        form.show(SW_SHOWNORMAL);
        pump(form.handle());

        SimBus::instance().inject(id, textLines(kLines, r));
        double t = nowMs();
        form.core().receiveData();
        pump(form.handle());
        first.push_back(nowMs() - t);
        if (form.core().lines().size() != std::size_t(kLines)) return 1;

        SimBus::instance().inject(id, textLines(kLines, r + 1));
        t = nowMs();
        form.core().receiveData();
        pump(form.handle());
        next.push_back(nowMs() - t);
        if (form.core().lines().size() != burner::kMaxReceivedLines + kLines) return 1;
    }
    std::printf("runs %d\nours_first %.1f\nours_next %.1f\n", runs, median(first), median(next));
    return 0;
}
