#pragma once
// Whether a folder a flagged extension is loaded from may go into the
// quarantine. A Preferences file names the folder, and the adware may have
// written that file: it can name a user's Documents, a drive root or the
// profile itself as an "unpacked extension". The cleaner must never be the
// tool that hides a user's files, so a folder goes only when it is an
// extension's folder and nothing more; otherwise only the browser's record
// of the extension is removed.

#include "AdwareScanner.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::detect {

// Larger than any extension a browser installs in practice (the stores'
// packages are a few MiB; the largest offline-data extensions stay well
// under this), and still quick to move.
inline constexpr std::uintmax_t kMaxExtensionFolderBytes = 512ull * 1024 * 1024;
// Far more files than an extension ships; the count also bounds the walk.
inline constexpr std::size_t kMaxExtensionFolderEntries = 20000;

// Why `folder` must stay where it is, in words for the result line; nullopt
// when it may be moved. A folder directly in the profile's Extensions
// folder holds an installed extension's versions; any other must have its
// own manifest.json at its top and pass may_quarantine_outside_folder and
// the scanned user's registered shell folders (neither one of them nor a
// folder holding one). Either way it must be a real folder (no link) within
// the size and entry bounds above.
std::optional<std::string> extension_folder_refusal(const AdwareScanner& scanner, const std::string& folder,
                                                    const std::string& profile_path);

}  // namespace orvane::detect
