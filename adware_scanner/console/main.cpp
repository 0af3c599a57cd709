// orvane-scan: one full scan over every drive, one line per finding.

#include "AdwareScanner.h"

#include <iostream>

int main() {
    orvane::enable_utf8_stdout();
    orvane::AdwareScanner scanner;
    const auto findings = scanner.scan_all();
    for (const auto& item : findings) {
        std::cout << "[" << item.risk_level << "] " << item.category << " - " << item.name << ": " << item.reason
                  << '\n';
    }
    std::cout.flush();
    return 0;
}
