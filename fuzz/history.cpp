// A browser's History database, as the trace reads it: whatever the file
// holds (a damaged page, a loop of visits, a view in place of a table),
// the read ends within its budget, and what it returns keeps its bounds.

#include "FuzzCheck.h"
#include "trace/HistoryChains.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::trace;
    namespace fs = std::filesystem;
    // The read settles its copy in place (a journal rolled back), so each
    // input gets a fresh file in a folder of this process's own.
    // It goes when the program ends, replay or fuzzing run alike.
    struct Folder {
        fs::path path = fs::temp_directory_path() / ("orvane-fuzz-history-" + std::to_string(::getpid()));
        Folder() { fs::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Folder own;
    const fs::path& folder = own.path;
    const fs::path file = folder / "History";
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(folder / ("History" + std::string(suffix)), ec);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    HistoryBounds bounds;
    bounds.max_chain = 8;
    bounds.max_targets = 4;
    bounds.max_rows = 5000;
    bounds.max_steps = 2000000;
    bounds.budget = std::chrono::milliseconds(2000);
    const HistoryRead read = read_history_chains(file, "https://pop.example/landing", bounds);

    FUZZ_CHECK(read.chains.size() <= bounds.max_targets);
    for (const HistoryChain& chain : read.chains) {
        FUZZ_CHECK(!chain.visits.empty());
        FUZZ_CHECK(chain.visits.size() <= bounds.max_chain);
        // A loop ends the chain: no visit stands in it twice.
        std::set<std::int64_t> shown;
        for (const HistoryVisit& v : chain.visits) FUZZ_CHECK(shown.insert(v.id).second);
        FUZZ_CHECK(chain.end != ChainEnd::TooLong || chain.visits.size() == bounds.max_chain);
    }
    if (read.error) FUZZ_CHECK(!read.error->empty());
    return 0;
}
