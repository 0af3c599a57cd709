// Writes a small Windows system volume into a folder: the user profile,
// the shell folders and the system folders a scan walks.

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_sample_volume FOLDER\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const char* folders[] = {
        "Windows/System32/config",
        "Windows/System32/Tasks",
        "ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp",
        "Program Files",
        "Users/Public/Desktop",
        "Users/kim/Desktop",
        "Users/kim/AppData/Local/Temp",
        "Users/kim/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup",
        "Users/kim/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch",
    };
    try {
        for (const char* f : folders) std::filesystem::create_directories(root / f);
    } catch (const std::exception& e) {
        std::cerr << "make_sample_volume: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
