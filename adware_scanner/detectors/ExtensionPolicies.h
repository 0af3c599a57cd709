#pragma once
// Browser policies that force an extension in: a flagged extension listed
// there is installed again by the browser after its folder is quarantined.

#include "AdwareScanner.h"

namespace orvane::detect {

// For every extension id in `found` (the extension findings so far), the
// ExtensionInstallForcelist values of Chrome, Edge and Whale, under HKLM and
// HKCU, that name it ("<id>" or "<id>;<update address>"). Each becomes a
// finding that removes that registry value, appended to `found`.
void add_forcelist_findings(const AdwareScanner& scanner, ThreatList& found);

}  // namespace orvane::detect
