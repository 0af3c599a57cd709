// Scans the notification permissions of the volume named by ORVANE_VOLUME
// and purges every finding, printing what the engine reports; the
// end-to-end script against a real Chromium reads this output.

#include "AdwareScanner.h"

#include <iostream>

int main() {
    orvane::enable_utf8_stdout();
    try {
        orvane::AdwareScanner scanner;
        const auto found = scanner.scan_browser_notifications();
        for (const auto& item : found) std::cout << "FOUND " << item.raw_data.value("domain", "") << '\n';
        const auto [count, lines] = scanner.clean_threats(found);
        std::cout << "COUNT " << count << '\n';
        for (const auto& line : lines) std::cout << "LINE " << line << '\n';
    } catch (const std::exception& e) {
        std::cerr << "browser_purge_driver: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
