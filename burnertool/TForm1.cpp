/*
 * Builds the window from the core's control table and ties its widgets to the widget-free core.
 * The constructor first creates every widget in table order and places it with the core's layout.
 * It then creates the core with either the given dialogs or Qt's own, attaches a list model over
 * the core's received lines, and connects each widget signal to a handler that forwards one call
 * to the core. The core calls back through the WindowHooks methods at the end to refresh status,
 * device list, fields, enabling and selection. Teardown stops the timer, closes the device and
 * drops the model before the core.
 */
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
#include <QResizeEvent>
#include <QTimer>

#include "burnertool/QtDialogs.h"
#include "burnertool/ReceivedDataModel.h"

namespace {

using burner::Control;
using burner::ControlDesign;
using burner::ControlKind;
using burner::kForm;

// Uses the explicit length, so the view need not be null-terminated; the core's strings are
// treated as Latin-1 in both directions throughout the window.
QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt sizes the client area, to which the panels' places refer.
QSize qtSize(burner::Size size) {
    return {size.width, size.height};
}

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

QFont pixelFont(std::string_view family, int pixels, QFont::StyleHint hint) {
    QFont font(latin1(family));
    font.setPixelSize(pixels);
    font.setStyleHint(hint);  // picks a like font where the family is missing
    // The style hint only suggests a family; fixed pitch asks the font matcher for a monospaced
    // face, so columns of received data line up.
    if (hint == QFont::TypeWriter) font.setFixedPitch(true);
    return font;
}

QFrame* makePanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QPushButton* makeButton(QWidget* parent, const ControlDesign& item) {
    auto* button = new QPushButton(latin1(item.caption), parent);
    button->setAutoDefault(false);
    return button;
}

QLabel* makeLabel(QWidget* parent, const ControlDesign& item) {
    auto* label = new QLabel(latin1(item.caption), parent);
    // Plain text, so a caption is never interpreted as rich text.
    label->setTextFormat(Qt::PlainText);
    // The status label shows several lines (the core turns CRs into line feeds), so it is centred
    // and wraps.
    if (item.kind == ControlKind::status) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    return label;
}

}  // namespace

void DeviceComboBox::showPopup() {
    // Emitted before the popup opens, so the handler re-lists the devices synchronously and the
    // popup shows the fresh entries.
    emit dropDown();
    QComboBox::showPopup();
}

TForm1::TForm1(usb::UsbDriver& driver, burner::Dialogs* dialogs, QWidget* parent) : QWidget(parent) {
    buildControls();
    // buildControls must have run first, since it creates OpenDialogSendFile, which the Qt dialogs
    // use.
    qtDialogs_ = std::make_unique<burner::QtDialogs>(this, OpenDialogSendFile);
    // The core reaches the window only through this private base.
    burner::WindowHooks& hooks = *this;
    core_ = std::make_unique<burner::FlashUtility>(driver, dialogs ? *dialogs : *qtDialogs_, hooks);
    // The model registers itself as listener on the core's lines, so the core must exist before
    // it.
    model_ = new burner::ReceivedDataModel(core_->lines(), this);
    ReceivedData->setModel(model_);
    // Shows the core's initial status before any hook has fired.
    statusChanged();

    connect(ComboDeviceName, &DeviceComboBox::dropDown, this, &TForm1::ComboDeviceNameDropDown);
    connect(BttnOpen, &QPushButton::clicked, this, &TForm1::BttnOpenClick);
    connect(BttnClose, &QPushButton::clicked, this, &TForm1::BttnCloseClick);
    connect(BttnClearData, &QPushButton::clicked, this, &TForm1::BttnClearDataClick);
    connect(BttnSend, &QPushButton::clicked, this, &TForm1::BttnSendClick);
    connect(ButtonSendFile, &QPushButton::clicked, this, &TForm1::ButtonSendFileClick);
    connect(Timer, &QTimer::timeout, this, &TForm1::TImerTick);
    // Return and Enter in the command field are caught in eventFilter rather than by a signal.
    EditCommand->installEventFilter(this);

    // Runs after every connection and model are in place, since starting the core may list devices
    // and open one, firing hooks that touch the widgets; the timer starts only afterwards, so its
    // first tick follows start-up.
    FormCreate();
    Timer->start();
}

TForm1::~TForm1() {
    Timer->stop();
    // The timer is stopped first so no tick drains during teardown; closing does nothing while a
    // burn is running.
    BttnCloseClick();
    // The model watches the core's lines: it goes first, and the children's last signals find no core.
    ReceivedData->setModel(nullptr);
    delete model_;
    core_.reset();
}

void TForm1::buildControls() {
    addFontSubstitutes();
    setObjectName(latin1(kForm.name));
    setWindowTitle(latin1(kForm.caption));
    setFont(pixelFont(kForm.font, kForm.fontPixels, QFont::SansSerif));
    move(kForm.left, kForm.top);
    resize(qtSize(burner::clientSize(kForm.outer)));
    setMinimumSize(qtSize(burner::clientSize(kForm.minimumOuter)));

    QWidget* panel = this;
    // A control not marked inForm goes into the most recent panel, so the table must list each
    // panel before its contents; controls before the first panel go into the form.
    for (const ControlDesign& item : burner::kControls) {
        QWidget* parent = item.inForm ? this : panel;
        QWidget* w = nullptr;
        switch (item.kind) {
            case ControlKind::panel:
                // Panels always belong to the form itself, never to another panel.
                w = makePanel(this);
                break;
            case ControlKind::label:
            case ControlKind::status:
                w = makeLabel(parent, item);
                break;
            case ControlKind::comboBox: {
                auto* combo = new DeviceComboBox(parent);
                combo->setEditable(true);
                combo->setInsertPolicy(QComboBox::NoInsert);
                w = combo;
                break;
            }
            case ControlKind::button:
                w = makeButton(parent, item);
                break;
            case ControlKind::bevel: {
                auto* bevel = new QFrame(parent);
                bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
                w = bevel;
                break;
            }
            case ControlKind::listBox: {
                auto* list = new QListView(parent);
                list->setFont(pixelFont(kForm.listFont, kForm.listFontPixels, QFont::TypeWriter));
                list->setUniformItemSizes(true);
                list->setEditTriggers(QAbstractItemView::NoEditTriggers);
                list->setSelectionMode(QAbstractItemView::SingleSelection);
                w = list;
                break;
            }
            case ControlKind::edit:
                w = new QLineEdit(parent);
                break;
        }
        w->setObjectName(latin1(item.name));
        if (!item.hint.empty()) w->setToolTip(latin1(item.hint));
        w->setEnabled(item.enabledAtStart);
        // controls_ is indexed by Control id, which placeControls and enablingChanged rely on;
        // each id must be below kControlCount.
        controls_[static_cast<std::size_t>(item.id)] = w;
        // Only plain labels record their natural text size for the core's placement; other entries
        // of textSizes_ keep their initial value.
        if (item.kind == ControlKind::label) {
            const QSize text = w->sizeHint();
            textSizes_[static_cast<std::size_t>(item.id)] = {text.width(), text.height()};
        }
        if (item.kind == ControlKind::panel) panel = w;
    }
    // Places for the size set above; resizeEvent repeats this whenever the window changes size.
    placeControls();
    auto control = [this](Control id) { return controls_[static_cast<std::size_t>(id)]; };
    // These casts rely on the table giving each of these ids the matching kind of control.
    Panel3 = static_cast<QFrame*>(control(Control::Panel3));
    Label3 = static_cast<QLabel*>(control(Control::Label3));
    ComboDeviceName = static_cast<DeviceComboBox*>(control(Control::ComboDeviceName));
    BttnOpen = static_cast<QPushButton*>(control(Control::BttnOpen));
    BttnClose = static_cast<QPushButton*>(control(Control::BttnClose));
    Label12 = static_cast<QLabel*>(control(Control::Label12));
    Bevel1 = static_cast<QFrame*>(control(Control::Bevel1));
    LabelStatus = static_cast<QLabel*>(control(Control::LabelStatus));
    Panel1 = static_cast<QFrame*>(control(Control::Panel1));
    Label1 = static_cast<QLabel*>(control(Control::Label1));
    BttnClearData = static_cast<QPushButton*>(control(Control::BttnClearData));
    ReceivedData = static_cast<QListView*>(control(Control::ReceivedData));
    Label2 = static_cast<QLabel*>(control(Control::Label2));
    EditCommand = static_cast<QLineEdit*>(control(Control::EditCommand));
    BttnSend = static_cast<QPushButton*>(control(Control::BttnSend));
    ButtonSendFile = static_cast<QPushButton*>(control(Control::ButtonSendFile));

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // Each tick drains received data while a device is open, or re-lists devices otherwise.
    Timer->setInterval(kForm.timerIntervalMs);

    OpenDialogSendFile = new QFileDialog(this);
    OpenDialogSendFile->setObjectName(QStringLiteral("OpenDialogSendFile"));
    OpenDialogSendFile->setFileMode(QFileDialog::ExistingFile);
    OpenDialogSendFile->setAcceptMode(QFileDialog::AcceptOpen);
    // Only the descriptions show in the filter list, not their patterns.
    OpenDialogSendFile->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialogSendFile->setWindowTitle(QString::fromLatin1(burner::kOpenDialogTitle));
    // openFile sets title and filters again on each call, so these only matter until then.
    OpenDialogSendFile->setNameFilters(burner::qtNameFilters(burner::kOpenDialogFilter));
}

void TForm1::placeControls() {
    // placed is taken in Control order, so entry i belongs to controls_[i], and each rectangle is
    // relative to that control's parent.
    const burner::Placements placed = burner::placeControls({width(), height()}, textSizes_);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const burner::Rect& r = placed[i].rect;  // a control's parent is its panel
        controls_[i]->setGeometry(r.x, r.y, r.width, r.height);
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

// --- handlers ---

void TForm1::FormCreate() {
    core_->start();
}

void TForm1::ComboDeviceNameDropDown() {
    core_->listDevices();
}

void TForm1::BttnOpenClick() {
    core_->openDevice();
}

void TForm1::BttnCloseClick() {
    core_->closeDevice();
}

void TForm1::ReceiveDataClick() {
    core_->receiveData();
}

void TForm1::BttnSendClick() {
    core_->sendCommand();
}

void TForm1::EditCommandKeyPress(char& key) {
    if (core_->commandKeyPress(key)) key = 0;  // handled: the field does not see it
}

void TForm1::BttnClearDataClick() {
    core_->clearData();
}

void TForm1::TImerTick() {
    core_->tick();
}

void TForm1::ButtonSendFileClick() {
    core_->flashFirmware();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Only Return and Enter are intercepted: they reach the core as '\r', the key it acts on, and
    // are consumed so the line edit never sees them; other keys go on to the field.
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
    if (core_ && !core_->closeRequested()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

std::optional<std::string> TForm1::fieldText(Control field) {
    // Characters outside Latin-1 do not survive the conversion.
    if (field == Control::ComboDeviceName) return ComboDeviceName->currentText().toLatin1().toStdString();
    if (field == Control::EditCommand) return EditCommand->text().toLatin1().toStdString();
    // The core keeps its stored text for any control without a value here.
    return std::nullopt;
}

void TForm1::closeWindow() {
    close();
}

// --- what the core asks of the window ---

void TForm1::processEvents() {
    // The core calls this during a burn so the window keeps repainting and handling input while
    // the burn runs inside a click handler.
    QCoreApplication::processEvents();
}

void TForm1::setTimerRunning(bool running) {
    if (running)
        Timer->start();
    else
        Timer->stop();
}

void TForm1::statusChanged() {
    LabelStatus->setText(QString::fromLatin1(core_->shownStatus()));
}

void TForm1::devicesChanged() {
    QStringList items;
    for (const std::string& d : core_->devices()) items << QString::fromLatin1(d);
    QString text = ComboDeviceName->currentText();
    {
        // Blocked signals keep the rebuild from emitting index changes; the edit text was saved
        // beforehand and is restored below, since clearing and setting index -1 would change it.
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
    // Setting only differing text leaves an unchanged field's cursor and undo history alone.
    if (EditCommand->text() != text) EditCommand->setText(text);
}

void TForm1::enablingChanged() {
    // Every control in the table is refreshed, including those the core always enables.
    for (const ControlDesign& item : burner::kControls)
        controls_[static_cast<std::size_t>(item.id)]->setEnabled(core_->enabled(item.id));
}

void TForm1::lastLineSelected() {
    // Nothing happens on an empty list; otherwise the newest line is selected and scrolled into
    // view.
    int rows = model_ ? model_->rowCount() : 0;
    if (rows == 0) return;
    QModelIndex last = model_->index(rows - 1);
    ReceivedData->setCurrentIndex(last);
    ReceivedData->scrollTo(last);
}
