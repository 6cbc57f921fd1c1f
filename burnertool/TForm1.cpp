#include "burnertool/TForm1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>

#include "burnertool/Anchors.h"
#include "burnertool/QtDialogs.h"
#include "burnertool/ReceivedDataModel.h"

using burner::Anchors;

namespace {

// The window was designed at 448 by 350 (at least 320 by 350) with a frame of 4-pixel borders and a 19-pixel
// caption; Qt sizes the client area, to which the panels' places refer.
constexpr QPoint kFormPosition(304, 150);
constexpr QSize kFrameExtra(8, 27);
constexpr QSize kFormSize = QSize(448, 350) - kFrameExtra;
constexpr QSize kFormMinimum = QSize(320, 350) - kFrameExtra;
constexpr int kTimerIntervalMs = 200;

// Where the designed fonts are missing, fonts of the same metrics come first, so that captions fit their
// buttons as designed; Qt's own choice by style hint is the last resort.
void addFontSubstitutes() {
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
         QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"), QStringLiteral("FreeSans")});
    QFont::insertSubstitutions(
        QStringLiteral("Courier New"),
        {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"), QStringLiteral("Nimbus Mono PS"),
         QStringLiteral("FreeMono"), QStringLiteral("DejaVu Sans Mono")});
}

QFont pixelFont(const char* family, int pixels, QFont::StyleHint hint) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setStyleHint(hint);  // picks a like font where the family is missing
    if (hint == QFont::TypeWriter) font.setFixedPitch(true);
    return font;
}

QFrame* makePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(QString::fromLatin1(hint));
    button->setAutoDefault(false);
    return button;
}

// An auto-sized label's designed place: its position and the size its text needs.
QRect labelRect(QLabel* label, int x, int y) {
    return {QPoint(x, y), label->sizeHint()};
}

}  // namespace

void DeviceComboBox::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

TForm1::TForm1(usb::UsbDriver& driver, burner::Dialogs* dialogs, QWidget* parent) : QWidget(parent) {
    buildControls();
    qtDialogs_ = std::make_unique<burner::QtDialogs>(this, OpenDialogSendFile);
    burner::WindowHooks& hooks = *this;
    core_ = std::make_unique<burner::FlashUtility>(driver, dialogs ? *dialogs : *qtDialogs_, hooks);
    model_ = new burner::ReceivedDataModel(core_->lines(), this);
    ReceivedData->setModel(model_);
    statusChanged();

    connect(ComboDeviceName, &DeviceComboBox::dropDown, this, &TForm1::ComboDeviceNameDropDown);
    connect(ComboDeviceName, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (core_) core_->setDeviceText(text.toLatin1().toStdString());
    });
    connect(EditCommand, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (core_) core_->setCommandText(text.toLatin1().toStdString());
    });
    connect(BttnOpen, &QPushButton::clicked, this, &TForm1::BttnOpenClick);
    connect(BttnClose, &QPushButton::clicked, this, &TForm1::BttnCloseClick);
    connect(BttnClearData, &QPushButton::clicked, this, &TForm1::BttnClearDataClick);
    connect(BttnSend, &QPushButton::clicked, this, &TForm1::BttnSendClick);
    connect(ButtonSendFile, &QPushButton::clicked, this, &TForm1::ButtonSendFileClick);
    connect(Timer, &QTimer::timeout, this, &TForm1::TImerTick);
    EditCommand->installEventFilter(this);

    FormCreate();
    Timer->start();
}

TForm1::~TForm1() {
    Timer->stop();
    BttnCloseClick();
    // The model watches the core's lines: it goes first, and the children's last signals find no core.
    ReceivedData->setModel(nullptr);
    delete model_;
    core_.reset();
}

void TForm1::buildControls() {
    addFontSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Lumetra USB flash utility"));
    setFont(pixelFont("MS Sans Serif", 11, QFont::SansSerif));
    move(kFormPosition);
    resize(kFormSize);
    setMinimumSize(kFormMinimum);
    auto* form = new Anchors(this, kFormSize);

    // Upper panel: the device and the status display.
    Panel3 = makePanel(this, "Panel3");
    form->add(Panel3, {8, 9, 428, 137}, Anchors::Left | Anchors::Top | Anchors::Right, {300, 100});
    auto* upper = new Anchors(Panel3, {428, 137});

    Label3 = makeLabel(Panel3, "Label3", "Device name:");
    upper->add(Label3, labelRect(Label3, 8, 12), Anchors::Left | Anchors::Top);

    ComboDeviceName = new DeviceComboBox(Panel3);
    ComboDeviceName->setObjectName(QStringLiteral("ComboDeviceName"));
    ComboDeviceName->setEditable(true);
    ComboDeviceName->setInsertPolicy(QComboBox::NoInsert);
    ComboDeviceName->setToolTip(QStringLiteral("List of detected compatible devices."));
    upper->add(ComboDeviceName, {8, 28, 321, 21}, Anchors::Left | Anchors::Top | Anchors::Right);

    // The buttons beside and below the stretching fields follow the right (and bottom) edge, so that the fields
    // never grow under them.
    BttnOpen = makeButton(Panel3, "BttnOpen", "Open", "Opens selected device. No command is sent to it.");
    upper->add(BttnOpen, {339, 24, 41, 25}, Anchors::Top | Anchors::Right);
    BttnClose = makeButton(Panel3, "BttnClose", "Close", "Closes opened device.");
    BttnClose->setEnabled(false);
    upper->add(BttnClose, {379, 24, 41, 25}, Anchors::Top | Anchors::Right);

    Label12 = makeLabel(Panel3, "Label12", "Status");
    upper->add(Label12, labelRect(Label12, 8, 56), Anchors::Left | Anchors::Top);

    Bevel1 = new QFrame(Panel3);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    upper->add(Bevel1, {8, 72, 412, 57}, Anchors::All);

    LabelStatus = makeLabel(Panel3, "LabelStatus", "Status");
    LabelStatus->setAlignment(Qt::AlignCenter);
    LabelStatus->setWordWrap(true);
    upper->add(LabelStatus, {16, 80, 396, 41}, Anchors::All);

    // Lower panel: what the device sent and the command line.
    Panel1 = makePanel(this, "Panel1");
    form->add(Panel1, {7, 152, 428, 164}, Anchors::All, {300, 120});
    auto* lower = new Anchors(Panel1, {428, 164});

    Label1 = makeLabel(Panel1, "Label1", "Device response (Read buffer]");
    lower->add(Label1, labelRect(Label1, 8, 8), Anchors::Left | Anchors::Top);

    BttnClearData = makeButton(Panel1, "BttnClearData", "Clear", "Clears read buffer and status box.");
    lower->add(BttnClearData, {376, 8, 41, 17}, Anchors::Top | Anchors::Right);

    ReceivedData = new QListView(Panel1);
    ReceivedData->setObjectName(QStringLiteral("ReceivedData"));
    ReceivedData->setToolTip(QStringLiteral("Data received from the device."));
    ReceivedData->setFont(pixelFont("Courier New", 11, QFont::TypeWriter));
    ReceivedData->setUniformItemSizes(true);
    ReceivedData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ReceivedData->setSelectionMode(QAbstractItemView::SingleSelection);
    lower->add(ReceivedData, {8, 24, 408, 84}, Anchors::All);

    Label2 = makeLabel(Panel1, "Label2", "Command");
    lower->add(Label2, labelRect(Label2, 8, 113), Anchors::Left | Anchors::Bottom);

    EditCommand = new QLineEdit(Panel1);
    EditCommand->setObjectName(QStringLiteral("EditCommand"));
    EditCommand->setToolTip(QStringLiteral(
        "Enter ASCII command to be send to the device. For hexadecimal data use '\\' prefix e.g. '\\01'"));
    lower->add(EditCommand, {8, 131, 273, 21}, Anchors::Left | Anchors::Right | Anchors::Bottom);

    BttnSend = makeButton(Panel1, "BttnSend", "Send", "Sends command to the device.");
    BttnSend->setEnabled(false);
    lower->add(BttnSend, {286, 129, 41, 24}, Anchors::Right | Anchors::Bottom);

    ButtonSendFile = makeButton(Panel1, "ButtonSendFile", "Flash Firmware",
                                "Asks for '*.hex' file with the firmware and transfers it to the opened device.");
    ButtonSendFile->setEnabled(false);
    lower->add(ButtonSendFile, {336, 129, 80, 24}, Anchors::Right | Anchors::Bottom);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kTimerIntervalMs);

    OpenDialogSendFile = new QFileDialog(this);
    OpenDialogSendFile->setObjectName(QStringLiteral("OpenDialogSendFile"));
    OpenDialogSendFile->setFileMode(QFileDialog::ExistingFile);
    OpenDialogSendFile->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialogSendFile->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialogSendFile->setWindowTitle(QString::fromLatin1(burner::kOpenDialogTitle));
    OpenDialogSendFile->setNameFilters(burner::qtNameFilters(burner::kOpenDialogFilter));
}

// --- handlers ---

void TForm1::FormCreate() {
    core_->start();
}

void TForm1::ComboDeviceNameDropDown() {
    core_->listDevices();
}

void TForm1::BttnOpenClick() {
    syncFields();
    core_->openDevice();
}

void TForm1::BttnCloseClick() {
    core_->closeDevice();
}

void TForm1::ReceiveDataClick() {
    core_->receiveData();
}

void TForm1::BttnSendClick() {
    syncFields();
    core_->sendCommand();
}

void TForm1::EditCommandKeyPress(char& key) {
    syncFields();
    core_->commandKeyPress(key);
    if (key == '\r') key = 0;  // handled: the field does not see it
}

void TForm1::BttnClearDataClick() {
    core_->clearData();
}

void TForm1::TImerTick() {
    core_->tick();
}

void TForm1::ButtonSendFileClick() {
    core_->flashFirmware();
    if (closeAfterFlashing_ && !core_->isFlashing()) {
        closeAfterFlashing_ = false;
        close();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditCommand && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            char c = '\r';
            EditCommandKeyPress(c);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The flashing runs inside this window's handler: the window stays until it has finished.
    if (core_ && core_->isFlashing()) {
        closeAfterFlashing_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::syncFields() {
    core_->setDeviceText(ComboDeviceName->currentText().toLatin1().toStdString());
    core_->setCommandText(EditCommand->text().toLatin1().toStdString());
}

// --- what the core asks of the window ---

void TForm1::processEvents() {
    QCoreApplication::processEvents();
}

void TForm1::setTimerRunning(bool running) {
    if (running)
        Timer->start();
    else
        Timer->stop();
}

void TForm1::statusChanged() {
    QString text = QString::fromLatin1(core_->status());
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    LabelStatus->setText(text);
}

void TForm1::devicesChanged() {
    QStringList items;
    for (const std::string& d : core_->devices()) items << QString::fromLatin1(d);
    QStringList shown;
    for (int i = 0; i < ComboDeviceName->count(); ++i) shown << ComboDeviceName->itemText(i);
    if (items == shown) return;  // an open drop-down is not disturbed by a listing that changed nothing
    QString text = ComboDeviceName->currentText();
    {
        QSignalBlocker block(ComboDeviceName);
        ComboDeviceName->clear();
        ComboDeviceName->addItems(items);
        ComboDeviceName->setCurrentIndex(-1);
    }
    ComboDeviceName->setEditText(text);  // the edit field keeps what it held
}

void TForm1::deviceTextChanged() {
    ComboDeviceName->setEditText(QString::fromLatin1(core_->deviceText()));
}

void TForm1::commandTextChanged() {
    QString text = QString::fromLatin1(core_->commandText());
    if (EditCommand->text() != text) EditCommand->setText(text);
}

void TForm1::enablingChanged() {
    BttnOpen->setEnabled(core_->openEnabled());
    BttnClose->setEnabled(core_->deviceButtonsEnabled());
    BttnSend->setEnabled(core_->deviceButtonsEnabled());
    ButtonSendFile->setEnabled(core_->deviceButtonsEnabled());
}

void TForm1::lastLineSelected() {
    int rows = model_ ? model_->rowCount() : 0;
    if (rows == 0) return;
    QModelIndex last = model_->index(rows - 1);
    ReceivedData->setCurrentIndex(last);
    ReceivedData->scrollTo(last);
}
