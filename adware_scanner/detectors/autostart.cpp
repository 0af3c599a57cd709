// Scheduled tasks, Run-key values and Startup folders.

#include "AdwareScanner.h"

namespace orvane {

ThreatList AdwareScanner::scan_scheduled_tasks() const { return {}; }
ThreatList AdwareScanner::scan_registry_run() const { return {}; }
ThreatList AdwareScanner::scan_startup_folder() const { return {}; }

}  // namespace orvane
