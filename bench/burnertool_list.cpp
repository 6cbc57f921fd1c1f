// How long the flash utility's window takes to show a drain of 40,000 text lines, driven by burnertool.sh.
// Prints "key value" lines, medians of RUNS runs, in milliseconds:
//   ours_first     ReceiveDataClick on an empty list (drain, 40,000 lines added, last selected) and the repaint
//   ours_next      the next drain of 40,000 lines: the list cut to 32,768 first, then the same
//   drain_only     the drain alone on the same data (the link without the window), included in both above
//   ref_bulk       reference: Qt's item-based QListWidget shown at the same size and font, the same lines added
//                  in one addItems call, the last one selected, repainted
//   ref_per_line   reference: the same list, each line added with addItem and selected at once (as the list box
//                  follows each new line); only the first REF_LINES lines (default 1,000), as it grows
//                  quadratically
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "burnertool/TForm1.h"
#include "burnertool/core/DrainBenchLines.h"
#include "usb/SimBus.h"

namespace {

using usb::sim::SimBus;

using burner::bench::kLines;
using burner::bench::median;
using burner::bench::textLines;

struct NoDialogs : burner::Dialogs {
    void errorBox(const std::string& text, const std::string& title) override {
        std::fprintf(stderr, "unexpected box: %s / %s\n", text.c_str(), title.c_str());
        std::exit(1);
    }
    std::optional<std::string> openFile(const std::string&, const std::string&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int runs = std::max(1, std::atoi(std::getenv("RUNS") ? std::getenv("RUNS") : "5"));
    int refLines = std::max(100, std::atoi(std::getenv("REF_LINES") ? std::getenv("REF_LINES") : "1000"));
    auto driver = usb::makeSimDriver();
    std::vector<double> first, next, drainOnly, bulk, perLine;

    for (int r = 0; r < runs; ++r) {
        SimBus::instance().clear();
        int id = SimBus::instance().attach("Lumetra2 USB Bench");
        NoDialogs dialogs;
        TForm1 form(*driver, &dialogs);
        form.Timer->stop();  // only the measured drains run
        form.show();
        QCoreApplication::processEvents();

        QElapsedTimer t;
        SimBus::instance().inject(id, textLines(kLines, r));
        t.start();
        form.ReceiveDataClick();
        form.repaint();
        QCoreApplication::processEvents();
        first.push_back(t.nsecsElapsed() / 1e6);
        if (form.ReceivedData->model()->rowCount() != kLines) return 1;

        SimBus::instance().inject(id, textLines(kLines, r + 1));
        t.restart();
        form.ReceiveDataClick();
        form.repaint();
        QCoreApplication::processEvents();
        next.push_back(t.nsecsElapsed() / 1e6);
        if (form.ReceivedData->model()->rowCount() != int(burner::kMaxReceivedLines) + kLines) return 1;

        form.BttnCloseClick();
        flasher::Link link(*driver);
        link.openHandle("Lumetra2 USB Bench");
        SimBus::instance().inject(id, textLines(kLines, r));
        t.restart();
        if (link.drain().lines.size() != std::size_t(kLines)) return 1;
        drainOnly.push_back(t.nsecsElapsed() / 1e6);

        QStringList lines;
        for (int i = 0; i < kLines; ++i) lines << QStringLiteral("L%1 %2").arg(r % 10).arg(i, 5, 10, QLatin1Char('0'));
        {
            QListWidget list;
            list.setFont(form.ReceivedData->font());
            list.resize(form.ReceivedData->size());
            list.show();
            QCoreApplication::processEvents();
            t.restart();
            list.addItems(lines);
            list.setCurrentRow(list.count() - 1);
            list.repaint();
            QCoreApplication::processEvents();
            bulk.push_back(t.nsecsElapsed() / 1e6);
        }
        {
            QListWidget list;
            list.setFont(form.ReceivedData->font());
            list.resize(form.ReceivedData->size());
            list.show();
            QCoreApplication::processEvents();
            t.restart();
            for (int i = 0; i < refLines; ++i) {
                list.addItem(lines[i]);
                list.setCurrentRow(list.count() - 1);
            }
            list.repaint();
            QCoreApplication::processEvents();
            perLine.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    std::printf("runs %d\nref_lines %d\n", runs, refLines);
    std::printf("ours_first %.2f\nours_next %.2f\ndrain_only %.2f\nref_bulk %.2f\nref_per_line %.2f\n", median(first),
                median(next), median(drainOnly), median(bulk), median(perLine));
    return 0;
}
