#pragma once
// The PowerShell scripts the detectors send through the bridge. Each emits
// its objects through ConvertTo-Json; the offline backend recognises these
// exact texts, so change them together.

#include "text/WinPath.h"

#include <string>

namespace orvane::scripts {

// One object per task: TaskName, TaskPath, State and the actions that have
// an Execute (null for none, one object for one, a list for several).
inline constexpr const char* kListScheduledTasks =
    "Get-ScheduledTask | ForEach-Object { $t = $_; "
    "$acts = $t.Actions | Where-Object { $_.Execute } | "
    "ForEach-Object { [PSCustomObject]@{ Execute = $_.Execute; Arguments = $_.Arguments } }; "
    "[PSCustomObject]@{ TaskName = $t.TaskName; TaskPath = $t.TaskPath; State = $t.State.ToString(); "
    "Actions = $acts } } | ConvertTo-Json -Depth 5";

inline constexpr const char* kQueryShortcutHead = "$s = (New-Object -ComObject WScript.Shell).CreateShortcut('";
inline constexpr const char* kQueryShortcutTail =
    "'); [PSCustomObject]@{ TargetPath = $s.TargetPath; Arguments = $s.Arguments } | ConvertTo-Json";

// TargetPath and Arguments of one shortcut; the path sits in a quoted literal.
inline std::string query_shortcut(const std::string& lnk_path) {
    return kQueryShortcutHead + text::escape_ps_single_quoted(lnk_path) + kQueryShortcutTail;
}

}  // namespace orvane::scripts

namespace orvane::scripts {

// Every process with its id, image name, executable path and command line.
inline constexpr const char* kListProcesses =
    "Get-CimInstance Win32_Process | Select-Object ProcessId, Name, ExecutablePath, CommandLine | "
    "ConvertTo-Json -Depth 3";

}  // namespace orvane::scripts
