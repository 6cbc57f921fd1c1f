// The window on the offscreen platform against simulated interfaces: what a user sees and what reaches the device.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "burnertool/TForm1.h"
#include "flasher/tests/Support.h"
#include "usb/SimBus.h"

using usb::sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One error box as the test saw it: its text and title, plus the status label's text and whether
// the timer ran at the moment the box was asked for, so a test can check the window's state while
// a box is up.
struct Box {
    QString text, title, statusAtBox;
    bool timerActive;
};

// Answers the window's dialogs without showing them.
struct TestDialogs : burner::Dialogs {
    // Records the box instead of showing it; the window is read only when `form` is set, since
    // before start() and after cleanup() there is none. The optional hook runs after the record is
    // stored, so it already finds the box in `boxes`.
    void errorBox(const std::string& text, const std::string& title) override {
        boxes.push_back({QString::fromStdString(text), QString::fromStdString(title),
                         form ? form->LabelStatus->text() : QString(), form && form->Timer->isActive()});
        if (onBox) onBox();
    }
    // Each call is recorded as "title / filter" in `asked`, then answered with the next queued
    // file, front first; an empty queue answers with no file.
    std::optional<std::string> openFile(const std::string& title, const std::string& filter) override {
        asked.push_back(QString::fromStdString(title + " / " + filter));
        if (files.empty()) return std::nullopt;
        auto file = files.front();
        files.pop_front();
        return file;
    }
    // Set by start() and cleared by cleanup(), so errorBox never reads a destroyed window.
    TForm1* form = nullptr;
    std::vector<Box> boxes;
    // Queued answers for openFile, consumed one per call; a queued nullopt also counts as one
    // answer.
    std::deque<std::optional<std::string>> files;
    QStringList asked;
    std::function<void()> onBox;
};

std::string fileText(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The text of column 0 of each row of the list's model, top to bottom, for comparing the whole
// list at once.
QStringList rows(QListView* list) {
    QStringList out;
    for (int r = 0; r < list->model()->rowCount(); ++r) out << list->model()->index(r, 0).data().toString();
    return out;
}

}  // namespace

class TForm1Test : public QObject {
    Q_OBJECT

private:
    // Holds fw.hex and the flash dump, and is also the current directory, so output.log is written
    // here too.
    QTemporaryDir dir;
    // Made once and shared by every test's window, which takes it by reference; it outlives each
    // window because cleanup() destroys the window first.
    std::unique_ptr<usb::UsbDriver> driver;
    TestDialogs dialogs;
    std::unique_ptr<TForm1> form;

    // Building the window already lists the attached interfaces and may open the first, so a test
    // attaches before start() to see that and after it to avoid it.
    void start() {
        form = std::make_unique<TForm1>(*driver, &dialogs);
        dialogs.form = form.get();
        form->show();
    }
    // Writes `data` as a hex file to fw.hex, overwriting the previous one, and returns the path in
    // the form dialogs.files expects.
    std::string hexFile(const Bytes& data) {
        QString path = dir.filePath(QStringLiteral("fw.hex"));
        std::ofstream(path.toStdString(), std::ios::binary) << flasher::test::hexFileOf(data);
        return path.toStdString();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QDir::setCurrent(dir.path());  // output.log goes to the current directory
        driver = usb::makeSimDriver();
    }
    // Every test starts with an empty bus and fresh dialogs; assigning a new TestDialogs clears
    // the recorded boxes, queued files, asked titles and window pointer together.
    void init() {
        SimBus::instance().clear();
        dialogs = TestDialogs();
    }
    // The window goes first, so it closes its device while the bus still knows it; only then is
    // the bus emptied.
    void cleanup() {
        form.reset();
        dialogs.form = nullptr;
        SimBus::instance().clear();
    }

    // One row per control: object name, exact class name, geometry in its parent's coordinates,
    // caption, tooltip and whether it starts enabled. A width of -1 marks a label whose size
    // follows its text, so only its position is checked. Children of a panel are placed relative
    // to it: Label1 sits at 8,8 inside Panel1.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("enabled");
        auto row = [](const char* name, const char* kind, QRect place, const char* caption, const char* hint,
                      bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << place
                                << QString::fromLatin1(caption) << QString::fromLatin1(hint) << enabled;
        };
        row("Panel3", "QFrame", {8, 9, 428, 137}, "", "");
        row("Label3", "QLabel", {8, 12, -1, -1}, "Device name:", "");
        row("ComboDeviceName", "DeviceComboBox", {8, 28, 321, 21}, "", "List of detected compatible devices.");
        row("BttnOpen", "QPushButton", {339, 24, 41, 25}, "Open", "Opens selected device. No command is sent to it.");
        row("BttnClose", "QPushButton", {379, 24, 41, 25}, "Close", "Closes opened device.", false);
        row("Label12", "QLabel", {8, 56, -1, -1}, "Status", "");
        row("Bevel1", "QFrame", {8, 72, 412, 57}, "", "");
        row("LabelStatus", "QLabel", {16, 80, 396, 41}, "Number of connected devices = 0", "");
        row("Panel1", "QFrame", {7, 152, 428, 164}, "", "");
        row("Label1", "QLabel", {8, 8, -1, -1}, "Device response (Read buffer]", "");
        row("BttnClearData", "QPushButton", {376, 8, 41, 17}, "Clear", "Clears read buffer and status box.");
        row("ReceivedData", "QListView", {8, 24, 408, 84}, "", "Data received from the device.");
        row("Label2", "QLabel", {8, 113, -1, -1}, "Command", "");
        row("EditCommand", "QLineEdit", {8, 131, 273, 21}, "",
            "Enter ASCII command to be send to the device. For hexadecimal data use '\\' prefix e.g. '\\01'");
        row("BttnSend", "QPushButton", {286, 129, 41, 24}, "Send", "Sends command to the device.", false);
        row("ButtonSendFile", "QPushButton", {336, 129, 80, 24}, "Flash Firmware",
            "Asks for '*.hex' file with the firmware and transfers it to the opened device.", false);
    }
    // The class name is compared exactly, so a subclass such as DeviceComboBox must report its own
    // name rather than its base's. Captions are checked only for labels and buttons, as other
    // kinds carry none.
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, place);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(bool, enabled);
        start();
        auto* w = form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        if (place.width() < 0)
            QCOMPARE(w->pos(), place.topLeft());  // labels size themselves to their text
        else
            QCOMPARE(w->geometry(), place);
        if (auto* label = qobject_cast<QLabel*>(w)) QCOMPARE(label->text(), caption);
        if (auto* button = qobject_cast<QPushButton*>(w)) QCOMPARE(button->text(), caption);
        QCOMPARE(w->toolTip(), hint);
        QCOMPARE(w->isEnabled(), enabled);
    }

    void window() {
        start();
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QCOMPARE(QString::fromLatin1(form->metaObject()->className()), QStringLiteral("TForm1"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Lumetra USB flash utility"));
        QCOMPARE(form->font().pixelSize(), 11);
        QCOMPARE(form->Timer->objectName(), QStringLiteral("Timer"));
        QCOMPARE(form->Timer->interval(), 200);
        QVERIFY(form->Timer->isActive());
        QCOMPARE(form->OpenDialogSendFile->objectName(), QStringLiteral("OpenDialogSendFile"));
        QCOMPARE(form->OpenDialogSendFile->windowTitle(), QStringLiteral("Open hex file to be sent"));
        QCOMPARE(form->OpenDialogSendFile->nameFilters(), QStringList{QStringLiteral("Intel hex file (*.hex)")});
        QVERIFY(form->ComboDeviceName->isEditable());
        QCOMPARE(form->LabelStatus->alignment(), Qt::AlignCenter);
        QVERIFY(form->LabelStatus->wordWrap());

        // The list: a fixed-pitch font 11 pixels high, 14-pixel rows.
        QFont listFont = form->ReceivedData->font();
        QCOMPARE(listFont.pixelSize(), 11);
        QVERIFY(QFontInfo(listFont).fixedPitch());
        // Attached after start(), so this interface is not opened by the window's construction.
        int id = SimBus::instance().attach("Lumetra2 USB A");
        form->BttnOpenClick();  // the combo's text was empty: nothing opened
        QVERIFY(!SimBus::instance().isOpen(id));
        form->ComboDeviceName->setEditText(QStringLiteral("Lumetra2 USB A"));
        QTest::mouseClick(form->BttnOpen, Qt::LeftButton);
        QVERIFY(SimBus::instance().isOpen(id));
        // Two lines, each ended by '\r', give two rows; the second row starting at y 14 and being
        // 14 high shows the rows have no gap or top offset.
        SimBus::instance().inject(id, {'a', '\r', 'b', '\r'});
        form->ReceiveDataClick();
        QCOMPARE(form->ReceivedData->visualRect(form->ReceivedData->model()->index(1, 0)).height(), 14);
        QCOMPARE(form->ReceivedData->visualRect(form->ReceivedData->model()->index(1, 0)).top(), 14);
    }

    // Anchored controls keep their margins as the window grows; it cannot shrink below its minimum.
    void anchoring() {
        start();
        QSize design = form->size();
        // Growing by 200 by 100 moves right-anchored controls 200 to the right (BttnOpen 339 to
        // 539) and widens stretched ones by 200 (Panel3 428 to 628); Panel1 and the list also grow
        // 100 in height (84 to 184), and the command row moves down 100 (Label2 113 to 213).
        form->resize(design + QSize(200, 100));
        QCOMPARE(form->Panel3->geometry(), QRect(8, 9, 628, 137));
        QCOMPARE(form->Panel1->geometry(), QRect(7, 152, 628, 264));
        QCOMPARE(form->ComboDeviceName->geometry(), QRect(8, 28, 521, 21));
        QCOMPARE(form->BttnOpen->geometry(), QRect(539, 24, 41, 25));
        QCOMPARE(form->LabelStatus->geometry(), QRect(16, 80, 596, 41));
        QCOMPARE(form->ReceivedData->geometry(), QRect(8, 24, 608, 184));
        QCOMPARE(form->BttnClearData->geometry(), QRect(576, 8, 41, 17));
        QCOMPARE(form->Label2->pos(), QPoint(8, 213));
        QCOMPARE(form->EditCommand->geometry(), QRect(8, 231, 473, 21));
        QCOMPARE(form->BttnSend->geometry(), QRect(486, 229, 41, 24));
        QCOMPARE(form->ButtonSendFile->geometry(), QRect(536, 229, 80, 24));

        form->resize(100, 100);
        QCOMPARE(form->size(), QSize(312, 323));  // 320 by 350 with the frame
        QVERIFY(form->Panel3->width() >= 300);
        // The list's width of 280 is its designed 408 less 128, the width the window lost by
        // stopping at its minimum.
        QCOMPARE(form->ReceivedData->geometry(), QRect(8, 24, 280, 84));
    }

    // With two interfaces, construction opens only the first, lists both in the combo and enables
    // the sending controls without any box.
    void startOpensTheFirstOfTwoInterfaces() {
        int a = SimBus::instance().attach("Lumetra2 USB A");
        int b = SimBus::instance().attach("Lumetra2 USB B");
        start();
        QCOMPARE(form->LabelStatus->text(), QStringLiteral("Device \"Lumetra2 USB A\" opened succesfully"));
        QCOMPARE(form->ComboDeviceName->currentText(), QStringLiteral("Lumetra2 USB A"));
        QCOMPARE(form->ComboDeviceName->count(), 2);
        QCOMPARE(form->ComboDeviceName->itemText(1), QStringLiteral("Lumetra2 USB B"));
        QVERIFY(SimBus::instance().isOpen(a));
        QVERIFY(!SimBus::instance().isOpen(b));
        QVERIFY(!form->BttnOpen->isEnabled());
        QVERIFY(form->BttnClose->isEnabled());
        QVERIFY(form->BttnSend->isEnabled());
        QVERIFY(form->ButtonSendFile->isEnabled());
        QVERIFY(dialogs.boxes.empty());

        // Opening the drop-down lists the devices again, with their numbers.
        form->ComboDeviceName->showPopup();
        QCOMPARE(form->LabelStatus->text(),
                 QStringLiteral("Number of connected devices = 2\n1. Lumetra2 USB A\n2. Lumetra2 USB B"));
        form->ComboDeviceName->hidePopup();

        // Closing disables Close and enables Open again, with the interface closed on the bus.
        QTest::mouseClick(form->BttnClose, Qt::LeftButton);
        QCOMPARE(form->LabelStatus->text(), QStringLiteral("Device was closed succesfully"));
        QVERIFY(!SimBus::instance().isOpen(a));
        QVERIFY(form->BttnOpen->isEnabled());
        QVERIFY(!form->BttnClose->isEnabled());
    }

    // Without interfaces the status shows a count of 0. Clear empties it, and the timer's refresh
    // writes the count back; a newly attached interface is listed and counted by the timer but
    // neither opened nor put in the combo's text.
    void withoutInterfacesTheCountIsRefreshedAndANewOneListedButNotOpened() {
        start();
        QCOMPARE(form->LabelStatus->text(), QStringLiteral("Number of connected devices = 0"));
        QTest::mouseClick(form->BttnClearData, Qt::LeftButton);
        QCOMPARE(form->LabelStatus->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(form->LabelStatus->text(), QStringLiteral("Number of connected devices = 0"), 10000);

        int id = SimBus::instance().attach("Lumetra2 USB Plugged");
        QTRY_COMPARE_WITH_TIMEOUT(form->ComboDeviceName->count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form->LabelStatus->text(),
                                  QStringLiteral("Number of connected devices = 1\n1. Lumetra2 USB Plugged"), 10000);
        QCOMPARE(form->ComboDeviceName->currentText(), QString());
        QVERIFY(!SimBus::instance().isOpen(id));
        QVERIFY(form->BttnOpen->isEnabled());
        QVERIFY(!form->BttnSend->isEnabled());
    }

    // B is detached after start(), so the combo still lists it while the bus no longer has it.
    void openingAVanishedDescription() {
        SimBus::instance().attach("Lumetra2 USB A");
        int b = SimBus::instance().attach("Lumetra2 USB B");
        start();
        SimBus::instance().detach(b);
        form->ComboDeviceName->setCurrentIndex(1);
        QCOMPARE(form->ComboDeviceName->currentText(), QStringLiteral("Lumetra2 USB B"));
        QTest::mouseClick(form->BttnOpen, Qt::LeftButton);  // disabled while A is open
        QVERIFY(dialogs.boxes.empty());
        // Called directly to get past the disabled button; the status is set before the box
        // appears, as statusAtBox shows.
        form->BttnOpenClick();

        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(dialogs.boxes[0].text, QStringLiteral("Error"));
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Can purge FTDI buffers."));
        QCOMPARE(dialogs.boxes[0].statusAtBox, QStringLiteral("Device \"Lumetra2 USB B\" couldnt be opened"));
        // After the failed open, the buttons are enabled as when no interface is open.
        QVERIFY(form->BttnOpen->isEnabled());
        QVERIFY(!form->BttnClose->isEnabled());
        QVERIFY(!form->BttnSend->isEnabled());
        QVERIFY(!form->ButtonSendFile->isEnabled());
    }

    // Return in the command field sends its text and empties the field. The simulated interface
    // answers "OK", which becomes one row and the current row.
    void commandAndReply() {
        int id = SimBus::instance().attach("Lumetra2 USB A");
        start();
        QTest::keyClicks(form->EditCommand, QStringLiteral("AT"));
        QTest::keyClick(form->EditCommand, Qt::Key_Return);
        QCOMPARE(SimBus::instance().writes(id).back(), (Bytes{'A', 'T'}));
        QCOMPARE(form->EditCommand->text(), QString());
        QCOMPARE(form->LabelStatus->text(), QStringLiteral("2 bytes written"));
        QCOMPARE(rows(form->ReceivedData), QStringList{QStringLiteral("OK")});
        QCOMPARE(form->ReceivedData->currentIndex().row(), 0);

        // Hexadecimal escapes: "\41\42" reaches the device as the two bytes 'A' and 'B'. The Send
        // button, unlike Return, leaves the text in the field.
        form->EditCommand->setText(QStringLiteral("\\41\\42"));
        QTest::mouseClick(form->BttnSend, Qt::LeftButton);
        QCOMPARE(SimBus::instance().writes(id).back(), (Bytes{'A', 'B'}));
        QCOMPARE(form->EditCommand->text(), QStringLiteral("\\41\\42"));
        QCOMPARE(form->ReceivedData->currentIndex().row(), 1);
        // output.log holds the received bytes as they came, with the '\r' that the row does not
        // show.
        QCOMPARE(fileText(QStringLiteral("output.log")), std::string("OK\r"));
        QVERIFY(dialogs.boxes.empty());
    }

    // The timer drains: a binary answer is shown as dump lines, its byte count and an empty line.
    void binaryDataIsDumped() {
        int id = SimBus::instance().attach("Lumetra2 USB A");
        start();
        SimBus::instance().inject(id, {0x01, 0x41, 0xFF});
        // Nothing calls the receive handler here: the 200 ms timer must drain the three bytes
        // within the timeout.
        QTRY_COMPARE_WITH_TIMEOUT(form->ReceivedData->model()->rowCount(), 3, 10000);
        // The dump line gives the bytes in hex, padded to a fixed width, then as characters with
        // '.' for the unprintable ones; a line with the byte count and an empty line follow it.
        QCOMPARE(rows(form->ReceivedData), (QStringList{QStringLiteral("01 41 ff                  .A.      "),
                                                        QStringLiteral("Received: 3 bytes"), QString()}));
        QCOMPARE(form->ReceivedData->currentIndex().row(), 2);
        // The log gets the raw bytes, not the dump text.
        QCOMPARE(fileText(QStringLiteral("output.log")), std::string("\x01\x41\xFF", 3));
    }

    // The interface's simulation options are given in the second argument. The send ends in one
    // "buffer is full" box that was raised while the timer was stopped; the timer runs again once
    // the box returns, and the rows received before it are kept.
    void bufferFullStopsTheTimerWhileItsBoxIsUp() {
        SimBus::instance().attach("Lumetra2 USB A", "flood@500000");
        start();
        form->EditCommand->setText(QStringLiteral("x"));
        QTest::mouseClick(form->BttnSend, Qt::LeftButton);
        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(dialogs.boxes[0].text, QStringLiteral("Error - buffer is full"));
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Error"));
        QVERIFY(!dialogs.boxes[0].timerActive);
        QVERIFY(form->Timer->isActive());
        QVERIFY(form->ReceivedData->model()->rowCount() > 0);
    }

    void flashingThroughTheSimulatedBootLoader() {
        int id = SimBus::instance().attach("Lumetra2 USB A");
        start();
        QString dump = dir.filePath(QStringLiteral("flashed.bin"));
        SimBus::instance().setFlashDumpPath(id, dump.toStdString());
        Bytes firmware(600);
        // 600 bytes whose values follow i * 31 + 3, wrapping at 256, so a misplaced byte shows in
        // the dump.
        for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 31 + 3);
        dialogs.files.push_back(hexFile(firmware));

        // Events are handled during the flashing, but nothing the user does reaches the device: the controls that
        // would are disabled, their handlers refuse, Clear still works, and a close waits for the end.
        int b = SimBus::instance().attach("Lumetra2 USB B");
        form->ComboDeviceName->setEditText(QStringLiteral("Lumetra2 USB B"));
        form->EditCommand->setText(QStringLiteral("AT"));
        // The 0 ms timer fires from inside the flashing's event processing. Only its first round
        // checks and clicks, and `rounds` proves that at least one round ran.
        int rounds = 0;
        QTimer clicker;
        connect(&clicker, &QTimer::timeout, this, [&] {
            ++rounds;
            if (rounds > 1) return;
            for (QWidget* w : {static_cast<QWidget*>(form->BttnOpen), static_cast<QWidget*>(form->BttnClose),
                               static_cast<QWidget*>(form->BttnSend), static_cast<QWidget*>(form->ButtonSendFile),
                               static_cast<QWidget*>(form->ComboDeviceName)})
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
            QVERIFY(form->BttnClearData->isEnabled());
            for (QPushButton* button : {form->BttnOpen, form->BttnClose, form->BttnSend, form->ButtonSendFile})
                QTest::mouseClick(button, Qt::LeftButton);
            form->BttnSendClick();
            form->BttnCloseClick();
            form->BttnOpenClick();
            form->ComboDeviceNameDropDown();
            QTest::keyClick(form->EditCommand, Qt::Key_Return);
            QCOMPARE(form->EditCommand->text(), QStringLiteral("AT"));
            QTest::mouseClick(form->BttnClearData, Qt::LeftButton);
            QCOMPARE(form->ReceivedData->model()->rowCount(), 0);
            // A close asked for now must not take the window away at once.
            form->close();
            QVERIFY(form->isVisible());
        });
        clicker.start(0);
        QTest::mouseClick(form->ButtonSendFile, Qt::LeftButton);
        clicker.stop();

        QVERIFY(rounds >= 1);
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.asked[0], QStringLiteral("Open hex file to be sent / Intel hex file|*.hex"));
        QVERIFY(dialogs.boxes.empty());
        // The flashed image is the firmware padded with zeros to 768 bytes, which is three packets
        // of 256 data bytes.
        Bytes padded = firmware;
        padded.resize(768);
        QCOMPARE(fileText(dump), std::string(padded.begin(), padded.end()));
        QCOMPARE(form->LabelStatus->text(),
                 QStringLiteral("Image transmited OK - 3 packets\nFirmware upload finished.\nFirmware version asked."));
        std::vector<Bytes> writes = SimBus::instance().writes(id);
        QCOMPARE(writes.size(), std::size_t(7));  // Flash, I, three packets, F, i
        QCOMPARE(writes[0], (Bytes{'F', 'l', 'a', 's', 'h'}));
        QCOMPARE(writes[1], Bytes{'I'});
        // Each packet write is 259 bytes, the 256 data bytes and 3 more.
        for (int p = 0; p < 3; ++p) QCOMPARE(writes[2 + p].size(), std::size_t(259));
        QCOMPARE(writes[5][0], std::uint8_t('F'));
        QCOMPARE(writes[6], Bytes{'i'});
        QVERIFY(SimBus::instance().isOpen(id));
        // Interface B was named in the combo during the flashing, but it was never opened and
        // nothing was written to it.
        QVERIFY(!SimBus::instance().isOpen(b));
        QVERIFY(SimBus::instance().writes(b).empty());
        QVERIFY(form->BttnSend->isEnabled());
        QVERIFY(!form->BttnOpen->isEnabled());
        QVERIFY2(!form->isVisible(), "the close asked for during the flashing comes after it");
    }

    void failingStepsShowTheirBoxes() {
        // The faults as a user gives them: in the environment of the simulated bus.
        qputenv("LUMETRA_SIM_DEVICES", "Lumetra2 USB A");
        qputenv("LUMETRA_SIM_FAULTS", "write@4");  // the second of three packets
        // The variables are read once here and unset right away, so no later test sees them.
        SimBus::instance().resetFromEnvironment();
        qunsetenv("LUMETRA_SIM_FAULTS");
        qunsetenv("LUMETRA_SIM_DEVICES");
        start();
        dialogs.files.push_back(hexFile(Bytes(600, 9)));
        form->ButtonSendFileClick();
        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(dialogs.boxes[0].text, QStringLiteral("Error"));
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Error - Cant send data packet to FTDI"));
        // The status still names the packet that was being sent when the write failed.
        QCOMPARE(form->LabelStatus->text(), QStringLiteral("Firmware upload: \nPacket = 1"));

        // A write that fails before the packets: its box, and the sequence goes on to the packets.
        form.reset();
        SimBus::instance().clear();
        dialogs = TestDialogs();
        SimBus::instance().attach("Lumetra2 USB A", "write@2");
        start();
        dialogs.files.push_back(hexFile(Bytes(10, 9)));
        form->ButtonSendFileClick();
        QCOMPARE(dialogs.boxes.size(), std::size_t(2));
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Error sending I command (Erase)"));
        QCOMPARE(dialogs.boxes[1].title, QStringLiteral("Error - Cant send data packet to FTDI"));

        dialogs.boxes.clear();
        // The dialog answers with a path that does not exist, so opening the file fails and gives
        // its own box.
        dialogs.files.push_back(dir.filePath(QStringLiteral("none.hex")).toStdString());
        form->ButtonSendFileClick();
        QCOMPARE(dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(dialogs.boxes[0].text, QStringLiteral("Error"));
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Error - cant open file"));
    }

    // Destroying the window closes the device it opened.
    void closesTheDeviceWhenDestroyed() {
        int id = SimBus::instance().attach("Lumetra2 USB A");
        start();
        QVERIFY(SimBus::instance().isOpen(id));
        form.reset();
        QVERIFY(!SimBus::instance().isOpen(id));
    }
};

QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"
