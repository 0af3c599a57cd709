#pragma once
// The Windows operations the engine needs, behind one interface. The engine
// speaks Windows paths in UTF-8 everywhere; a backend translates at its edge
// (UTF-16 for the Win32 API, drive letters onto folders for the offline
// backend). Tests pass a recording backend of their own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

struct ProcessOutput {
    bool started = false;  // false: the program could not be started
    std::string error;     // why it could not be started
    int exit_code = -1;
    std::string stdout_bytes;  // raw bytes as the child wrote them
};

enum class RegRoot { CurrentUser, LocalMachine };

// Registry value types, with the numbers Windows uses.
enum : std::uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
    kRegQword = 11,
};

struct RegValue {
    std::string name;  // "" for the unnamed default value
    std::uint32_t type = kRegNone;
    // REG_SZ and REG_EXPAND_SZ (unexpanded) as text; other types rendered
    // readably (numbers in decimal, lists joined by blanks, bytes as hex).
    std::string data;
};

struct HttpResponse {
    bool ok = false;    // a response arrived with a status below 400
    std::string error;  // why not (transport failure or error status)
    long status = 0;
    std::string body;
};

// Bounds on one exchange beyond the time-out of each wait: the body may
// not grow past `max_body_bytes` (0: no bound), whether or not the server
// announces its length, and the whole exchange (connecting, redirects and
// every read) must be over by `deadline`, however steadily bytes trickle in.
struct HttpLimits {
    std::size_t max_body_bytes = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct OpResult {
    bool ok = false;
    std::string error;  // the system's text when !ok
};

// A registry value exactly as stored, for writing it back.
struct RawRegValue {
    std::uint32_t type = kRegNone;
    std::string bytes;
};

// A key with its values as stored (sub-keys are not part of it).
struct SavedRegKey {
    std::string key;  // below the hive's root, as the backend's task cache uses it
    std::vector<std::pair<std::string, RawRegValue>> values;
};

// What deleting a scheduled task takes away: its definition as Windows
// keeps it (the task file's bytes) and, on an offline volume, its entries
// in the task cache.
struct SavedTask {
    std::string definition;
    std::vector<SavedRegKey> cache;
};

// The outcome of putting something back. Nothing is ever overwritten: when
// something is already in the place, it is a conflict and stays as it is.
struct PutBack {
    enum class Outcome { done, conflict, failed };
    Outcome outcome = Outcome::failed;
    std::string detail;  // what is in the way, or the system's text
};

// Times in seconds since 1970 (UTC). `created` is NTFS's record of when the
// entry was made; nullopt where no such record is kept. Installers commonly
// give the files they unpack the write time they were built with, while the
// creation time stays the moment of unpacking (a program can set both, but
// few bother).
struct FileTimes {
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> changed;
};

// The times of an entry of this machine, without following a link; nullopt
// when it cannot be examined.
std::optional<FileTimes> native_file_times(const std::filesystem::path& path);

// Windows' FILETIME (100 ns units since 1601) as seconds since 1970.
inline std::int64_t unix_seconds_from_filetime(std::int64_t ticks) { return ticks / 10000000 - 11644473600LL; }

class Platform {
public:
    virtual ~Platform() = default;

    // Starts Windows PowerShell with the standard arguments and `command`
    // as the text after -Command, waits without a time limit and returns
    // what it wrote to standard output. Standard error is discarded.
    virtual ProcessOutput run_powershell(const std::string& command) = 0;

    // Registry. A key or value that cannot be opened gives nullopt.
    virtual std::optional<RegValue> read_registry_value(RegRoot root, const std::string& key,
                                                        const std::string& name) = 0;
    // Values in index order, stopping at the first index that fails.
    virtual std::optional<std::vector<RegValue>> enum_registry_values(RegRoot root, const std::string& key) = 0;
    virtual OpResult delete_registry_value(RegRoot root, const std::string& key, const std::string& name) = 0;

    // A value's type and bytes exactly as stored; nullopt when it cannot be read.
    virtual std::optional<RawRegValue> read_registry_raw(RegRoot /*root*/, const std::string& /*key*/,
                                                         const std::string& /*name*/) {
        return std::nullopt;
    }
    // Writes a value that does not exist yet, creating missing keys, then
    // reads it back; a value of that name already there is a conflict.
    virtual PutBack create_registry_value(RegRoot /*root*/, const std::string& /*key*/, const std::string& /*name*/,
                                          const RawRegValue& /*value*/) {
        return {PutBack::Outcome::failed, "this system cannot write registry values"};
    }

    // Changes an existing value to `replacement` only while it still holds
    // `expected` (type and bytes), then reads it back. Anything else in its
    // place is a conflict and stays.
    virtual PutBack replace_registry_value(RegRoot /*root*/, const std::string& /*key*/, const std::string& /*name*/,
                                           const RawRegValue& /*expected*/, const RawRegValue& /*replacement*/) {
        return {PutBack::Outcome::failed, "this system cannot write registry values"};
    }
    // The names of a key's sub-keys; nullopt when the key cannot be opened.
    virtual std::optional<std::vector<std::string>> enum_registry_subkeys(RegRoot /*root*/,
                                                                          const std::string& /*key*/) {
        return std::nullopt;
    }
    // The name the system itself gives a key once it is opened, which tells
    // one key reached by two paths (a registry view shared with the other,
    // a link) from two keys. nullopt where the paths are the keys, as in
    // the hive files read offline.
    virtual std::optional<std::string> registry_key_identity(RegRoot /*root*/, const std::string& /*key*/) {
        return std::nullopt;
    }
    // When a key was last written (a value or sub-key added, changed or
    // removed), in seconds since 1970 (UTC); nullopt when it cannot be
    // opened or carries no time.
    virtual std::optional<std::int64_t> registry_key_written(RegRoot /*root*/, const std::string& /*key*/) {
        return std::nullopt;
    }
    // A key's values exactly as stored (its `key` is the path given); nullopt
    // when it cannot be opened.
    virtual std::optional<SavedRegKey> save_registry_key(RegRoot /*root*/, const std::string& /*key*/) {
        return std::nullopt;
    }
    // Deletes a key that has no sub-keys, with its values, then checks that
    // it is gone. A key with sub-keys is refused: what a removal takes away
    // must be what its restore point holds.
    virtual OpResult delete_registry_key(RegRoot /*root*/, const std::string& /*key*/) {
        return {false, "this system cannot delete registry keys"};
    }
    // Creates a key that is not there with the saved values (creating
    // missing parents), then reads it back; an existing key is a conflict.
    virtual PutBack create_registry_key(RegRoot /*root*/, const SavedRegKey& /*key*/) {
        return {PutBack::Outcome::failed, "this system cannot write registry keys"};
    }

    // When a file or folder came to be on this system and when it was last
    // written, of the entry itself (a link's own times, never its target's);
    // nullopt when it is not there or leads outside the system.
    virtual std::optional<FileTimes> file_times(const std::string& windows_path) {
        const std::filesystem::path native = to_native(windows_path);
        if (native.empty()) return std::nullopt;
        return native_file_times(native);
    }

    // Drives. nullopt when the drive functions cannot be called at all.
    virtual std::optional<std::uint32_t> logical_drive_mask() = 0;
    virtual bool root_accessible(const std::string& root) = 0;
    virtual unsigned drive_type(const std::string& root) = 0;
    virtual std::string volume_label(const std::string& root) = 0;  // untrimmed; "" on failure

    // Environment variable (names compare case-insensitively on Windows).
    virtual std::optional<std::string> get_env(const std::string& name) = 0;

    // Exit codes as schtasks /delete /tn NAME /f and taskkill /F /PID N give
    // them; throws std::runtime_error when the tool cannot be started.
    virtual int delete_scheduled_task(const std::string& full_name) = 0;
    virtual int end_process(std::uint64_t pid) = 0;

    // A task's definition (and cache entries) before it is deleted; nullopt
    // when they cannot be read, so the task could not be put back.
    virtual std::optional<SavedTask> save_scheduled_task(const std::string& /*full_name*/) { return std::nullopt; }
    // Registers a saved task again under its name; a task of that name
    // already there is a conflict.
    virtual PutBack restore_scheduled_task(const std::string& /*full_name*/, const SavedTask& /*task*/) {
        return {PutBack::Outcome::failed, "this system cannot register tasks"};
    }

    // Whether a task of that name is registered; nullopt when it cannot be
    // told (a failed deletion then stays a failure).
    virtual std::optional<bool> scheduled_task_exists(const std::string& /*full_name*/) { return std::nullopt; }

    // Finishes or undoes what a run stopped halfway left of a change (a
    // task file set aside to be deleted), so that it is neither lost nor
    // reported as a finding; one line per matter, empty for none.
    virtual std::vector<std::string> finish_interrupted_changes() { return {}; }

    // Stops a service and waits a bounded time until it has stopped. One
    // that is not running has nothing to stop, and neither has a Windows
    // that is not running at all (an offline volume), hence this default.
    virtual OpResult stop_service(const std::string& /*name*/) { return {true, {}}; }

    virtual std::uint64_t own_pid() = 0;
    virtual std::tm local_time() = 0;          // the local clock, now
    virtual std::string executable_dir() = 0;  // Windows path
    virtual std::string resource_dir() = 0;    // Windows path
    virtual std::string current_dir() = 0;     // Windows path

    // A GET following redirects, with the system's proxy and certificate
    // checks, `timeout_seconds` for connecting and for each read, within
    // `limits`. A body past the bound or a deadline passed fails the request
    // and gives no body.
    virtual HttpResponse http_get(const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers, int timeout_seconds,
                                  const HttpLimits& limits) = 0;
    HttpResponse http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                          int timeout_seconds) {
        return http_get(url, headers, timeout_seconds, HttpLimits{});
    }

    // Desktop facilities.
    virtual bool is_admin() = 0;
    virtual void set_dpi_awareness() = 0;      // per-monitor, else system-wide, else the old call
    virtual OpResult relaunch_elevated() = 0;  // starts this program again with administrator rights
    virtual bool open_folder(const std::string& windows_path) = 0;  // in the file manager
    virtual void beep() = 0;                                        // the system's information sound

    // What the user should know before a scan starts (which of several user
    // profiles an offline volume is scanned for, what of it cannot be read),
    // one line per matter; empty for nothing.
    virtual std::string startup_notice() { return {}; }

    // Why the system to scan cannot be scanned as a whole (no volume, no
    // such user, a system or user hive that cannot be read), one line; empty
    // when it can. A scan of a system it cannot see would pass for a clean
    // one, so the console refuses to start on it.
    virtual std::string setup_error() { return {}; }

    // The scanned system's own computer name; empty when it is this machine
    // and the caller knows its name better, or when it cannot be read.
    virtual std::string computer_name() { return {}; }

    // Maps an absolute Windows path of the system being cleaned onto a path
    // this machine can open; empty when the path leads outside that system.
    virtual std::filesystem::path to_native(const std::string& windows_path) = 0;

    // The same for the program's own files (backups, quarantine, signature
    // document), which may lie outside the system being cleaned. Never give
    // it a path that came from the scanned system's data.
    virtual std::filesystem::path own_file_native(const std::string& windows_path) { return to_native(windows_path); }
};

// The backend of the build's operating system.
std::shared_ptr<Platform> make_default_platform();

// Lets standard output carry UTF-8 intact (the Windows console needs it);
// failures are ignored.
void enable_utf8_stdout();

}  // namespace orvane
