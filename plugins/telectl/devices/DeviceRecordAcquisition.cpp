// Acquisition following of a DeviceRecord. Starting, aborting and the progress reports of a running
// acquisition are added here; until then the tick has nothing to follow.
#include "plugins/telectl/devices/DeviceRecord.h"

namespace telectl {

void DeviceRecord::tick() {}

}  // namespace telectl
