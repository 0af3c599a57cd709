// Running processes and files on the selected drives.

#include "AdwareScanner.h"

namespace orvane {

ThreatList AdwareScanner::scan_suspicious_processes() const { return {}; }
ThreatList AdwareScanner::scan_drive_paths(const DriveList& /*selected_drives*/) const { return {}; }

}  // namespace orvane
