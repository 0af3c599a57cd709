// orvane-scan: one full scan over every drive, one line per finding; the
// options for scripts and fleets are described by --help.

#include "AdwareScanner.h"
#include "console/Run.h"
#include "console/System.h"

int main(int argc, char** argv) {
    orvane::enable_utf8_stdout();
    orvane::console::write_whole_lines();
    const int code = orvane::console::run(orvane::console::utf8_arguments(argc, argv));
    orvane::console::wait_if_alone_on_console();
    return code;
}
