// The flash utility's one window, "Lumetra USB flash utility". Its controls carry the names the users and testers
// know (objectName), its handlers the names of their events; each handler hands the work to the widget-free core
// (burnertool/core/FlashUtility.h) and the window shows the core's state.
#pragma once

#include <QComboBox>
#include <QWidget>
#include <array>
#include <memory>

#include "burnertool/core/Dialogs.h"
#include "burnertool/core/FlashUtility.h"
#include "burnertool/core/WindowHooks.h"

class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTimer;

namespace burner {
class ReceivedDataModel;
class QtDialogs;
}  // namespace burner

// An editable drop-down list that says when its list is about to drop down.
class DeviceComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
signals:
    void dropDown();
};

class TForm1 : public QWidget, private burner::WindowHooks {
    Q_OBJECT
public:
    // `dialogs` answers the boxes and the file dialog (Qt's own when null). Runs FormCreate.
    explicit TForm1(usb::UsbDriver& driver, burner::Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    // Closes the device (as BttnCloseClick).
    ~TForm1() override;

    burner::FlashUtility& core() { return *core_; }

    // The controls.
    QFrame* Panel3;
    QLabel* Label3;
    DeviceComboBox* ComboDeviceName;
    QPushButton* BttnOpen;
    QPushButton* BttnClose;
    QLabel* Label12;
    QFrame* Bevel1;
    QLabel* LabelStatus;
    QFrame* Panel1;
    QLabel* Label1;
    QPushButton* BttnClearData;
    QListView* ReceivedData;
    QLabel* Label2;
    QLineEdit* EditCommand;
    QPushButton* BttnSend;
    QPushButton* ButtonSendFile;
    QTimer* Timer;
    QFileDialog* OpenDialogSendFile;

public slots:
    void FormCreate();
    void ComboDeviceNameDropDown();
    void BttnOpenClick();
    void BttnCloseClick();
    void ReceiveDataClick();
    void BttnSendClick();
    void EditCommandKeyPress(char& key);
    void BttnClearDataClick();
    void TImerTick();
    void ButtonSendFileClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildControls();
    // Places every control for the window's size, from the core's placement.
    void placeControls();

    // burner::WindowHooks
    void processEvents() override;
    void setTimerRunning(bool running) override;
    std::optional<std::string> fieldText(burner::Control field) override;
    void closeWindow() override;
    void statusChanged() override;
    void devicesChanged() override;
    void deviceTextChanged() override;
    void commandTextChanged() override;
    void enablingChanged() override;
    void lastLineSelected() override;

    std::unique_ptr<burner::QtDialogs> qtDialogs_;
    std::unique_ptr<burner::FlashUtility> core_;
    burner::ReceivedDataModel* model_ = nullptr;
    std::array<QWidget*, burner::kControlCount> controls_{};  // by burner::Control
    burner::TextSizes textSizes_{};                           // the size each control's text needs
};
