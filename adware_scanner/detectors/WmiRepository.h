#pragma once
// WMI event consumers read from the CIM repository file of a Windows
// volume that is not running (Windows\System32\wbem\Repository\OBJECTS.DATA).
//
// What is read. The repository keeps each instance as a record that names its
// class in ANSI text and then carries the instance's string properties in a
// heap, each as a flag byte (0 for ANSI), the characters and a NUL. So an
// instance of CommandLineEventConsumer shows, from the class name on:
//
//   "CommandLineEventConsumer" 00 | 00 "<Name>" 00 | ... | 00 "<command>" 00 ...
//
// where the command is its CommandLineTemplate or ExecutablePath, and an
// ActiveScriptEventConsumer likewise carries its ScriptingEngine ("VBScript")
// and its ScriptText or ScriptFileName. A __FilterToConsumerBinding names its
// consumer by reference: `CommandLineEventConsumer.Name="<Name>"`.
//
// The reader carves, it does not walk the repository's pages and indexes:
// after each class name it takes the runs of printable ASCII between NULs
// up to the next class name or kRecordWindow bytes. The first run is the
// consumer's name, the first run that reads as a command (it holds a blank,
// a path separator or ".exe") its command. The class's own definition names
// its properties ("CommandLineTemplate", "ScriptingEngine") in the same
// place, and a record holding such a property name is passed over. Texts
// stored as UTF-16 (the flag byte 1) are not read. Removal is never offered
// offline: the repository's pages, indexes and checksums are rewritten only
// by Windows itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::wmi {

inline constexpr std::size_t kRecordWindow = 4096;
// Real repositories stay far below this; a larger file is reported and skipped.
inline constexpr std::uint64_t kRepositoryLimit = 256ull << 20;

struct Consumer {
    std::string class_name;  // CommandLineEventConsumer or ActiveScriptEventConsumer
    std::string name;
    std::string command;       // command line, or the script text or file
    bool bound = false;        // a binding names it
    std::uint64_t offset = 0;  // where its record starts in the file
};

// The consumers the bytes of a repository file hold, in file order.
std::vector<Consumer> find_consumers(std::string_view bytes);

}  // namespace orvane::wmi
