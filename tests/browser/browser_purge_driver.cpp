// Scans the notification permissions of the volume named by ORVANE_VOLUME
// and purges every finding, printing what the engine reports; the
// end-to-end script against a real Chromium reads this output. With
// --close-browsers, a browser holding a profile is asked to close first;
// --scan-extensions only lists the extension findings ("EXT <folder>");
// --purge-extensions purges the extension findings and their install
// sources instead of the notifications ("FOUND <location>");
// --purge-settings purges the start page and search engine findings
// ("FOUND <setting> <risk> <address>"); a purge prints
// its restore point ("POINT <path>"), which --restore <path> puts back.
// --close-browsers (with either purge) asks a browser holding a profile to
// close first; with --wait it scans, prints "SCANNED" and waits for a line
// on its input before it closes the browser (the user acts in between);
// --scan-launchers lists what starts a browser with an extension to load
// ("LAUNCHER <location>\t<reason>": Startup folder, browser shortcuts, Run
// values, tasks).

#include "AdwareScanner.h"
#include "detectors/BrowserInUse.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    orvane::enable_utf8_stdout();
    const auto has = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], flag) == 0) return true;
        return false;
    };
    try {
        orvane::AdwareScanner scanner;
        if (argc > 1 && std::strcmp(argv[1], "--scan-extensions") == 0) {
            for (const auto& item : scanner.scan_browser_extensions()) std::cout << "EXT " << item.location << '\n';
            return 0;
        }
        if (argc > 1 && std::strcmp(argv[1], "--scan-launchers") == 0) {
            for (const auto& list : {scanner.scan_startup_folder(), scanner.scan_browser_shortcuts(),
                                     scanner.scan_registry_run(), scanner.scan_scheduled_tasks()})
                for (const auto& item : list) std::cout << "LAUNCHER " << item.location << '\t' << item.reason << '\n';
            return 0;
        }
        if (argc > 2 && std::strcmp(argv[1], "--restore") == 0) {
            const auto out = scanner.restore_items(argv[2]);
            std::cout << "RESTORED " << out.restored << '\n';
            for (const auto& line : out.lines) std::cout << "LINE " << line << '\n';
            return 0;
        }
        const bool extensions = has("--purge-extensions");
        const bool settings = has("--purge-settings");
        const auto found = extensions ? scanner.scan_browser_extensions()
                           : settings ? scanner.scan_browser_settings()
                                      : scanner.scan_browser_notifications();
        for (const auto& item : found) {
            if (settings)
                std::cout << "FOUND " << item.raw_data.value("setting", "") << ' ' << item.risk_level << ' '
                          << item.raw_data.value("address", "") << '\n';
            else
                std::cout << "FOUND "
                          << (extensions                                      ? item.location
                              : item.raw_data.value("default_setting", false) ? std::string("(allow-all default)")
                                                                              : item.raw_data.value("domain", ""))
                          << '\n';
        }
        if (has("--wait")) {
            std::cout << "SCANNED" << std::endl;
            std::string line;
            std::getline(std::cin, line);
        }
        if (has("--close-browsers"))
            for (const auto& dir : orvane::detect::user_data_dirs_of(found)) {
                const auto why = orvane::detect::close_browser(scanner, dir, std::chrono::seconds(30));
                std::cout << (why ? "OPEN " + *why : "CLOSED " + dir) << '\n';
            }
        const auto outcome = scanner.purge(found);
        std::cout << "COUNT " << outcome.removed << '\n';
        for (const auto& line : outcome.lines) std::cout << "LINE " << line << '\n';
        if (!outcome.restore_point_path.empty()) std::cout << "POINT " << outcome.restore_point_path << '\n';
    } catch (const std::exception& e) {
        std::cerr << "browser_purge_driver: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
