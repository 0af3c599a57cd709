// Browser extensions, notification permissions and tampered shortcuts.

#include "AdwareScanner.h"

namespace orvane {

ThreatList AdwareScanner::scan_browser_extensions() const { return {}; }
ThreatList AdwareScanner::scan_browser_notifications() const { return {}; }
ThreatList AdwareScanner::scan_browser_shortcuts() const { return {}; }

}  // namespace orvane
