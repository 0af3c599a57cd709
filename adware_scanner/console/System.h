#pragma once
// The little the console needs from the operating system beyond the
// engine's platform layer: its arguments, the host name and the terminal.

#include <string>
#include <vector>

namespace orvane::console {

// The arguments after the program name, in UTF-8. Windows hands main() its
// arguments in the ANSI code page, which loses Hangul on most systems, so
// there they are taken from the UTF-16 command line instead.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The name of the machine orvane-scan runs on; empty when unknown.
std::string host_name();

// True only when standard input is an interactive terminal (a console on
// Windows; the NUL device counts as none).
bool stdin_is_terminal();

// Makes standard output and error write whole lines: on Windows the C
// runtime writes to an unbuffered console byte by byte, and a console that
// decodes UTF-8 per write shows each byte of a Hangul syllable as U+FFFD.
// Every line the console prints is flushed at its end. Nothing elsewhere.
void write_whole_lines();

// Started by a double click, the console window is the program's alone and
// closes the moment it ends, with the report unread: then (only then) it
// asks for Enter. Elsewhere, and when standard input is no console, nothing.
void wait_if_alone_on_console();

// True for the offline backend (a mounted volume, not this machine).
bool platform_is_offline();

// A file named on the command line as the engine names the program's own
// files: a full Windows path (on Linux, this machine's files are on Z:).
std::string program_path(const std::string& given);

}  // namespace orvane::console
