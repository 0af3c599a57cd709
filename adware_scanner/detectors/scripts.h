#pragma once
// The PowerShell scripts the detectors send through the bridge. Each emits
// its objects through ConvertTo-Json; the offline backend recognises these
// exact texts, so change them together.

#include "text/WinPath.h"

#include <string>
#include <vector>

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

namespace orvane::scripts {

inline constexpr const char* kResolveShortcutsHead = "$paths = '";
inline constexpr const char* kResolveShortcutsTail =
    "' | ConvertFrom-Json; $sh = New-Object -ComObject WScript.Shell; $res = @(); "
    "foreach ($p in $paths) { if (Test-Path -LiteralPath $p) { try { $s = $sh.CreateShortcut($p); "
    "$res += [PSCustomObject]@{ Path = $p; TargetPath = $s.TargetPath; Arguments = $s.Arguments } } catch {} } }; "
    "$res | ConvertTo-Json -Depth 3";

// Path, TargetPath and Arguments of every shortcut that exists, in one run.
// The paths travel as a JSON list (ASCII only, \u escapes) inside a quoted
// literal.
std::string resolve_shortcuts(const std::vector<std::string>& lnk_paths);

}  // namespace orvane::scripts

namespace orvane::scripts {

inline constexpr const char* kResetShortcutHead =
    "$sh = New-Object -ComObject WScript.Shell; $s = $sh.CreateShortcut('";
inline constexpr const char* kResetShortcutTail = "'); $s.Arguments = ''; $s.Save()";

// Empties a shortcut's arguments and saves it; prints nothing.
inline std::string reset_shortcut_arguments(const std::string& lnk_path) {
    return kResetShortcutHead + text::escape_ps_single_quoted(lnk_path) + kResetShortcutTail;
}

}  // namespace orvane::scripts

namespace orvane::scripts {

// Like the task listing, but with every action, also those without an
// Execute (COM handlers), for the reverse trace.
inline constexpr const char* kTraceScheduledTasks =
    "Get-ScheduledTask | ForEach-Object { $t = $_; "
    "$acts = $t.Actions | ForEach-Object { [PSCustomObject]@{ Execute = $_.Execute; Arguments = $_.Arguments } }; "
    "[PSCustomObject]@{ TaskName = $t.TaskName; TaskPath = $t.TaskPath; State = $t.State.ToString(); "
    "Actions = $acts } } | ConvertTo-Json -Depth 5";

}  // namespace orvane::scripts
