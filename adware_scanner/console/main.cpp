// orvane-scan: one full scan over every drive, one line per finding.

#include "AdwareScanner.h"

#include <iostream>

int main() {
    orvane::enable_utf8_stdout();
    try {
        orvane::AdwareScanner scanner;
        const auto findings = scanner.scan_all();
        for (const auto& item : findings) {
            std::cout << "[" << item.risk_level << "] " << item.category << " - " << item.name << ": " << item.reason
                      << '\n';
        }
        std::cout.flush();
    } catch (const std::exception& e) {
        // Without its workspace folders the engine cannot run at all.
        std::cout.flush();
        std::cerr << "orvane-scan: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
