// Writes the Windows volume that a JSON description names into a folder.

#include "text/Files.h"
#include "volume/VolumeBuilder.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_sample_volume DESCRIPTION.json FOLDER\n";
        return 2;
    }
    try {
        const auto text = orvane::text::read_bytes(argv[1]);
        if (!text) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        orvane::volume::build(orvane::text::parse_json_strict(*text), argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "make_sample_volume: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
