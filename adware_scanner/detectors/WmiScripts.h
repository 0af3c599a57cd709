#pragma once
// The PowerShell scripts that read and remove WMI event subscriptions on a
// running Windows (root/subscription). A consumer is removed with its
// bindings, and a filter with it once no other binding uses that filter,
// in that order, so that nothing is left pointing at something gone.

#include "text/WinPath.h"

#include <string>

namespace orvane::scripts {

// One object per command-line or script consumer: Class, Name, Command (the
// command line, or the script text or file) and the names and queries of
// the filters bound to it.
inline constexpr const char* kListWmiConsumers =
    "$ns = 'root/subscription'; "
    "$b = @(Get-CimInstance -Namespace $ns -ClassName __FilterToConsumerBinding); "
    "Get-CimInstance -Namespace $ns -ClassName __EventConsumer | "
    "Where-Object { @('CommandLineEventConsumer', 'ActiveScriptEventConsumer') -contains "
    "$_.CimSystemProperties.ClassName } | ForEach-Object { $c = $_; "
    "$cls = $c.CimSystemProperties.ClassName; "
    "$f = @($b | Where-Object { $_.Consumer.Name -eq $c.Name -and "
    "$_.Consumer.CimSystemProperties.ClassName -eq $cls } | ForEach-Object { $_.Filter.Name }); "
    "$q = @($f | ForEach-Object { $n = $_; (Get-CimInstance -Namespace $ns -ClassName __EventFilter | "
    "Where-Object { $_.Name -eq $n }).Query }); "
    "$cmd = if ($cls -eq 'CommandLineEventConsumer') { if ($c.CommandLineTemplate) { $c.CommandLineTemplate } "
    "else { $c.ExecutablePath } } else { if ($c.ScriptText) { $c.ScriptText } else { $c.ScriptFileName } }; "
    "[PSCustomObject]@{ Class = $cls; Name = $c.Name; Command = $cmd; Filters = $f; Queries = $q } } | "
    "ConvertTo-Json -Depth 4";

inline constexpr const char* kRemoveWmiConsumerHead = "$ns = 'root/subscription'; $cls = '";
inline constexpr const char* kRemoveWmiConsumerMiddle = "'; $name = '";
inline constexpr const char* kRemoveWmiConsumerTail =
    "'; $ErrorActionPreference = 'Stop'; "
    "$c = @(Get-CimInstance -Namespace $ns -ClassName $cls | Where-Object { $_.Name -eq $name }); "
    "if ($c.Count -eq 0) { 'gone'; exit 0 }; "
    "$b = @(Get-CimInstance -Namespace $ns -ClassName __FilterToConsumerBinding | Where-Object { "
    "$_.Consumer.Name -eq $name -and $_.Consumer.CimSystemProperties.ClassName -eq $cls }); "
    "foreach ($x in $b) { $fn = $x.Filter.Name; Remove-CimInstance -InputObject $x; "
    "if (@(Get-CimInstance -Namespace $ns -ClassName __FilterToConsumerBinding | "
    "Where-Object { $_.Filter.Name -eq $fn }).Count -eq 0) { "
    "Get-CimInstance -Namespace $ns -ClassName __EventFilter | Where-Object { $_.Name -eq $fn } | "
    "Remove-CimInstance } }; "
    "$c | Remove-CimInstance; "
    "if (@(Get-CimInstance -Namespace $ns -ClassName $cls | Where-Object { $_.Name -eq $name }).Count -ne 0) "
    "{ exit 2 }; 'removed'";

// Removes one consumer (class and name as listed) with its bindings and
// the filters no other binding uses; prints "removed" or "gone".
inline std::string remove_wmi_consumer(const std::string& class_name, const std::string& name) {
    return kRemoveWmiConsumerHead + text::escape_ps_single_quoted(class_name) + kRemoveWmiConsumerMiddle +
           text::escape_ps_single_quoted(name) + kRemoveWmiConsumerTail;
}

}  // namespace orvane::scripts
