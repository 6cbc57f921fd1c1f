// Everything telectl keeps for one device of the host: its name, the mirror of the device module's parameter
// blocks offered as named variables, its constants, its DAC settings and its acquisition state.
//
// Threads: command handlers (command server thread), the tick (timer thread) and host events (host threads)
// all reach a record, so every public operation takes the record's lock. The lock is recursive and is never
// held while waiting for a busy device or for the host to start or abort an acquisition. Records are never
// moved (the processor holds them by pointer), so the variable table may point into the record's own members.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/HostApi.h"
#include "host/HostView.h"
#include "plugins/telectl/devices/ConstantTable.h"
#include "plugins/telectl/devices/FrameFileName.h"
#include "plugins/telectl/devices/ParameterBlocks.h"
#include "plugins/telectl/devices/VariableTable.h"

namespace telectl {

class CommandServer;
class LineServer;
class PluginConfig;

class DeviceRecord {
public:
    /// Builds the record for host device id `deviceId` (-1: no device): name, constants, variables, DACs,
    /// hardware items, filter chains, and the acquisition blocks read from the host.
    DeviceRecord(host::HostView host, int32_t deviceId, CommandServer& commandServer, LineServer& statusServer,
                 PluginConfig& config);
    /// Aborts the acquisition (the host's "AbortAcq", "ACQ_STATUS: finished"), then writes the device's constants
    /// to telectl.ini.
    ~DeviceRecord();
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    int32_t deviceId() const { return deviceId_; }
    std::string name() const;
    /// "DEV[" + name + "] ": the start of every line this device sends in its own name.
    std::string linePrefix() const;
    int32_t chipCount() const;
    /// "dtxctrlui", or "jdtxctrlui" with UseJavaPlugins.

    // ---- host events ----------------------------------------------------------------------------------
    /// Recomputes the name (DtxDevChanged).
    void onDeviceChanged();
    /// Runs the deferred DAC save, or the deferred load when no save is pending (AcqCompleted).
    void onAcqCompleted();
    /// Runs the deferred DAC load ("DACs set").
    void onDacsSet();
    /// Forwards the host's message for this device to the status port (InfoMsg): "ACQ_MSG: " + text, or, for a
    /// frame file the host could not write (value host::kFrameNotWritten, the text its name), "ACQ_STATUS: Error
    /// frame file not written: " + name; getlastframe then never sends what lies under that name.
    void onInfoMessage(const std::string& text, int32_t value);
    /// The host started an acquisition of this device (AcqStarted).
    void onAcqStarted();

    // ---- variables and constants ------------------------------------------------------------------------
    /// 0 and the value text, -10 for an unknown name (or an unreadable hardware item), -1 when a hardware
    /// item's buffer cannot be allocated.
    int32_t getValue(const std::string& name, std::string& out);
    /// 0, or -10, -12 (value not readable or "@" reference unknown), -13 (read-only hardware item), -14 (the
    /// host refused the change: the value before stays; a DAC save deferred for a busy device keeps the new
    /// value), -1.
    int32_t setValue(const std::string& name, const std::string& value);
    /// option "values": NAME=value; "detail": NAME|min|max|E or R|description|; anything else: NAME.
    std::vector<std::string> listVariables(const std::string& option);
    /// NAME=value per constant, then LABEL=value per option label.
    std::vector<std::string> listConstants() const;
    /// Adds or replaces the constant and its CONST_ variable.
    void addConstant(const std::string& name, const std::string& value);
    /// Replaces $NAME$ by the constant, variable or option label of that name.
    std::string expandConstants(const std::string& text);
    /// The DACs, then every Get function: 0, or -1 when the host failed any of them (a DAC load deferred for a
    /// busy device is no failure).
    int32_t loadVariables();
    /// The DACs, then every Set function: 0, or -1 when the host refused any of them (a deferred DAC save is no
    /// failure; a refused block is read back).
    int32_t saveVariables();

    // ---- DACs (DeviceRecordDacs.cpp) ---------------------------------------------------------------------
    /// 0, -22 when the device is busy (the load is then deferred), -1 when the host cannot deliver them.
    int32_t loadDacs();
    /// 0, -23 when the device is busy (the save is then deferred), -1 when the host refused the values (they are
    /// then read back from the device).
    int32_t saveDacs();
    /// The host's defaults, then a load: 0, or -1 when the host failed either.
    int32_t setDefaultDacs();
    /// Three lines per DAC of the chip: name=value, A_name=level or NA, M_name=maximum. -8 for a chip
    /// outside 0 .. chipCount - 1.
    int32_t dacLines(int32_t chip, std::vector<std::string>& lines) const;

    // ---- parameter blocks (host results: 0 = success; a failed Get leaves the block unchanged) -----------
    /// The block's Get function; FiltOutput also selects the chain name that belongs to the host's chain index.
    int32_t getBlock(BlockId block);
    /// The block's Set function with the whole block.
    int32_t setBlock(BlockId block);

    // ---- acquisition (DeviceRecordAcquisition.cpp) ---------------------------------------------------------
    /// Prepares test frames and file names, then asks the host to start: 0 when it accepted, else -1 (and the
    /// record's acquisition state stays as it was).
    int32_t start();
    /// Asks the host to abort and reports the end; progress reports stop until the next start.
    void abort();
    /// Every 0.1 s from the general processor's timer: follows a running acquisition on the status port. When
    /// "GetAcqProgress" fails 10 times in a row, "ACQ_STATUS: Error GetAcqProgress failed" and "finished" end it.
    void tick();
    /// The picture of the last completed frame of the last run as base64 text: 0, -20 (file output disabled),
    /// -19 (no such file, not a whole PNG, or a frame the host reported unwritten) or -21 (empty file). -19 and -21
    /// are logged with the file name. The name is the one the run's settings gave at its start; a new start forgets
    /// the last run's frame.
    int32_t lastFrame(std::string& text);

    /// "DEV[" + name + "] " + message on the status port.
    int sendStatus(const std::string& message);

private:
    std::string computeName();
    void addConstantVariable(const std::string& name, ConstantTable::Constant& constant,
                             const std::string& description);
    void setUpDacs();
    void rebuildFilterChains();
    int32_t selectFilterChain();
    int32_t saveConstants();
    /// Runs what follows a changed variable; mutex_ held.
    int32_t runChange(const ChangeAction& change);

    /// One progress report into lines (status messages without the device prefix); mutex_ held.
    void progressReport(std::vector<std::string>& lines);
    /// The last completed frame a report names (acquisition index, repetition); false when it names none of this
    /// run's; mutex_ held.
    bool lastCompletedFrame(const host::AcqProgress& progress, uint32_t& index, uint32_t& repetition) const;
    /// Reads RawOutput from the host: true while it holds exactly the test settings this record wrote, false
    /// once anyone has changed them (another file name, output or mode); mutex_ held.
    bool testSettingsInPlace();
    /// RawOutput back to what it was before test frames; mutex_ held.
    void restoreTestSettings();

    // Hardware items (DeviceRecordHwItems.cpp).
    void buildHwItemVariables();
    /// getHwItemInfo into hwBuffer_, enlarging it once when the host asks for more: 0, -10, or -1 when the
    /// buffer cannot be allocated.
    int32_t readHwItem(int32_t index, host::HwItemInfo& info);
    /// The item as the host has it now (the device still there, then readHwItem), its type within the known
    /// types and its element count (never negative): 0, or -10 / -1 as readHwItem.
    int32_t currentHwItem(int32_t index, host::HwItemInfo& info, int32_t& type, int32_t& elements);
    int32_t readHwValue(const DeviceVariable& variable, std::string& out);
    int32_t writeHwValue(const DeviceVariable& variable, const std::string& value);

    int32_t readDacsFromDevice();
    /// getDacsAnalog into dacAnalog_; all not measured (-1.0) when the host refuses.
    void readDacLevels();
    /// setDacs, then the measured levels; -1 when the device refused the values.
    int32_t writeDacsToDevice();
    void runDeferredLoad();
    void runDeferredSave();

    BlockLink blockLink() const { return {host_, hostModule_.c_str(), deviceId_}; }

    mutable std::recursive_mutex mutex_;

    const host::HostView host_;
    const int32_t deviceId_;
    CommandServer& commandServer_;
    LineServer& statusServer_;
    PluginConfig& config_;
    std::string hostModule_;
    std::string name_;

    // DACs: entry of DAC d of chip c at c * dacsPerChip + d.
    int32_t chipCount_ = 0;
    int32_t dacsPerChip_ = 0;
    int32_t dacValueCount_ = 0;
    std::vector<std::string> dacNames_;
    std::vector<uint16_t> dacMax_;
    std::vector<uint16_t> dacValues_;
    std::vector<double> dacAnalog_;  // -1.0 = not measured
    bool dacLoadPending_ = false;
    bool dacSavePending_ = false;

    ParameterBlocks blocks_;  // mirrored from the device module

    std::string filterChainName_;
    std::map<std::string, int32_t> filterChains_;
    std::vector<unsigned char> hwBuffer_;
    VariableTable variables_;
    std::unique_ptr<ConstantTable> constants_;

    // Acquisition state, used by DeviceRecordAcquisition.cpp.
    bool aborted_ = false;
    bool running_ = false;
    bool testMode_ = false;
    double ticksSinceProgress_ = 0.0;
    double acqTimeAtStart_ = 0.0;
    double timeoutMargin_ = 0.0;
    uint32_t lastAcqIndex_ = 0;
    int32_t lastRepetition_ = 0;
    uint32_t lastFrameAcqIndex_ = 0;
    uint32_t lastFrameRepetition_ = 0;
    bool frameRecordedInRun_ = false;  // the completion step recorded a frame since the last start
    int32_t progressFailures_ = 0;     // "GetAcqProgress" failures in a row
    // When the host accepted the last start through telectl: a picture older than that is an earlier run's.
    std::optional<std::filesystem::file_time_type> runStartedAt_;
    bool progressSeenInRun_ = false;  // a progress report of the run since the last start
    int32_t runFrameCount_ = 0;       // AcqCount and RepeatEnabled at the last start
    bool runRepeated_ = false;
    static constexpr std::size_t kUnwrittenFramesKept = 64;
    std::deque<std::string> unwrittenFrames_;  // frame files of this run the host reported it could not write
    int32_t abortCountdown_ = 15;
    RawOutputSettings savedRawOutput_{1, 0, ""};
    RawOutputSettings testRawOutput_;  // the test settings last written to the host
    alignas(8) host::AcqProgress acqProgress_{};
    host::FrameNaming lastFrameNaming_;  // the frame names of the last run started through telectl

    // Taken before mutex_ by everything that sends acquisition lines (start, abort, tick), and held while they
    // are written, so a client sees them in the order the state changed even though they are written without
    // mutex_ (a slow status client then delays only these, not the record's other operations).
    std::mutex statusOrder_;
};

}  // namespace telectl
