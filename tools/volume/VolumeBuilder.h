#pragma once
// Writes a small Windows system volume into a folder from a readable JSON
// description: registry hives with values, task files with their task-cache
// entries, shell links, text files and folders. The sample volume and the
// tests' fixtures are both made with it.
//
// {
//   "user": "kim",
//   "registry": {"HKCU\\Software\\...\\Run": {"Name": "data",
//                                             "Other": {"type": "REG_EXPAND_SZ", "data": "..."}}},
//   "tasks": [{"path": "\\Folder\\", "name": "T", "command": "x.exe", "arguments": "-a",
//              "com_handler": false, "enabled": true, "encoding": "utf-16"}],
//   "links": [{"path": "C:\\...\\a.lnk", "target": "C:\\...", "arguments": "", "working_dir": ""}],
//   "files": [{"path": "C:\\...", "text": "..."}],
//   "folders": ["C:\\..."]
// }

#include "text/Json.h"

#include <filesystem>

namespace orvane::volume {

// The standard folders and hives of a profile, then everything described.
// Throws std::runtime_error on a description it cannot follow.
void build(const Json& description, const std::filesystem::path& root);

}  // namespace orvane::volume
