#include "platform/offline/Hive.h"

#include "platform/RegistryData.h"
#include "text/Files.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"

#include <hivex.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace orvane::hive {
namespace {

// Writers of one hive file must not interleave their commits.
std::mutex& write_mutex() {
    static std::mutex m;
    return m;
}

struct Closer {
    void operator()(hive_h* h) const {
        if (h) hivex_close(h);
    }
};
using Handle = std::unique_ptr<hive_h, Closer>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// A hive is read whole to change it (hivex copies it into memory) and then
// written whole again, so one far above any real hive would cost that much
// memory and disk each time: a sparse file of a few GiB takes no room on the
// volume but would be read and written back in full. Real SOFTWARE hives
// reach about 200 MiB on long-used machines and user hives stay far below;
// 512 MiB leaves room above both, and the hive format itself addresses
// little more than 2 GiB.
constexpr std::uint64_t kHiveLimit = 512ull << 20;

// Opens a hive that is a regular file of at most kHiveLimit bytes: its type
// checked before it is opened and the folders on its way never followed as
// links (ReadFile.h). hivex takes a file name, so it is given the name of
// the handle opened here (/proc/self/fd/N), which names that file and no
// other whatever happens to the path meanwhile. `why`, when given, gets the
// reason on failure.
Handle open_hive(const std::filesystem::path& path, bool write, std::string* why = nullptr) {
    const text::OpenedFile file = text::open_regular_file(path);
    if (!file.fd) {
        if (why) *why = "cannot open the hive " + path.string() + ": " + file.error;
        return Handle();
    }
    if (file.size > kHiveLimit) {
        if (why)
            *why = "the hive " + path.string() + " is too large (" + std::to_string(file.size) +
                   " bytes; hives above " + std::to_string(kHiveLimit) + " bytes are not read)";
        return Handle();
    }
    const std::string name = "/proc/self/fd/" + std::to_string(file.fd.get());
    Handle h(hivex_open(name.c_str(), write ? HIVEX_OPEN_WRITE : 0));
    if (!h && why) *why = "cannot open the hive " + path.string() + ": " + std::strerror(errno);
    return h;
}

std::vector<std::string> split_key(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= key.size()) {
        std::size_t j = key.find('\\', i);
        if (j == std::string::npos) j = key.size();
        if (j > i) parts.push_back(key.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

hive_node_h find_node(hive_h* h, const std::string& key) {
    hive_node_h node = hivex_root(h);
    for (const auto& part : split_key(key)) {
        if (!node) return 0;
        node = hivex_node_get_child(h, node, part.c_str());
    }
    return node;
}

struct RawValue {
    std::string name;
    std::uint32_t type;
    std::string bytes;
};

std::optional<std::vector<RawValue>> raw_values(hive_h* h, hive_node_h node) {
    Owned<hive_value_h> values(hivex_node_values(h, node));
    if (!values) return std::nullopt;
    std::vector<RawValue> out;
    for (hive_value_h* v = values.get(); *v; ++v) {
        Owned<char> name(hivex_value_key(h, *v));
        hive_type type{};
        std::size_t len = 0;
        Owned<char> data(hivex_value_value(h, *v, &type, &len));
        if (!name || !data) break;  // enumeration ends at the first value that fails
        out.push_back({name.get(), static_cast<std::uint32_t>(type), std::string(data.get(), len)});
    }
    return out;
}

// hivex_commit without a name truncates the hive and writes it again in
// place, so a full disk would leave it cut short. The hive is written whole
// to a new file beside it, flushed, and renamed over it (Files.h).
void commit(hive_h* h, const std::filesystem::path& path) {
    text::replace_file_with(path, [h, &path](const std::filesystem::path& temporary) {
        if (hivex_commit(h, temporary.c_str(), 0) != 0) throw text::FileError("cannot write", path, errno);
    });
}

// Walks to `key`, adding what is missing.
hive_node_h make_node(hive_h* h, const std::string& key) {
    hive_node_h node = hivex_root(h);
    for (const auto& part : split_key(key)) {
        hive_node_h child = hivex_node_get_child(h, node, part.c_str());
        if (!child) child = hivex_node_add_child(h, node, part.c_str());
        if (!child) throw std::runtime_error("cannot add the key " + part + ": " + std::strerror(errno));
        node = child;
    }
    return node;
}

void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get_u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

}  // namespace

std::optional<std::vector<RegValue>> enum_values(const std::filesystem::path& hive, const std::string& key) {
    const auto saved = save_key(hive, key);
    if (!saved) return std::nullopt;
    std::vector<RegValue> out;
    for (const auto& [name, v] : saved->values) out.push_back({name, v.type, render_registry_data(v.type, v.bytes)});
    return out;
}

std::optional<RegValue> read_value(const std::filesystem::path& hive, const std::string& key, const std::string& name) {
    const auto values = enum_values(hive, key);
    if (!values) return std::nullopt;
    const std::string want = text::to_lower(name);
    for (const auto& v : *values)
        if (text::to_lower(v.name) == want) return v;
    return std::nullopt;
}

OpResult delete_value(const std::filesystem::path& hive, const std::string& key, const std::string& name) {
    const std::string not_found = "[WinError 2] 지정된 파일을 찾을 수 없습니다";
    std::lock_guard<std::mutex> lock(write_mutex());
    std::string why;
    Handle h = open_hive(hive, true, &why);
    if (!h) return {false, text::exists_no_follow(hive) ? why : not_found};
    const hive_node_h node = find_node(h.get(), key);
    if (!node) return {false, not_found};
    auto raw = raw_values(h.get(), node);
    if (!raw) return {false, not_found};
    const std::string want = text::to_lower(name);
    std::vector<hive_set_value> keep;
    bool removed = false;
    for (auto& v : *raw) {
        if (!removed && text::to_lower(v.name) == want) {
            removed = true;
            continue;
        }
        keep.push_back(hive_set_value{v.name.data(), static_cast<hive_type>(v.type), v.bytes.size(), v.bytes.data()});
    }
    if (!removed) return {false, not_found};
    if (hivex_node_set_values(h.get(), node, keep.size(), keep.data(), 0) != 0)
        return {false, std::string("cannot change the hive: ") + std::strerror(errno)};
    try {
        commit(h.get(), hive);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    h.reset();
    // Done only when the hive on disk no longer holds it.
    const auto after = enum_values(hive, key);
    if (!after) return {false, "cannot read " + hive.string() + " again after writing it"};
    for (const auto& v : *after)
        if (text::to_lower(v.name) == want)
            return {false, "the value is still in " + hive.string() + " after writing it"};
    return {true, {}};
}

std::optional<RawRegValue> read_raw(const std::filesystem::path& hive, const std::string& key,
                                    const std::string& name) {
    const auto saved = save_key(hive, key);
    if (!saved) return std::nullopt;
    const std::string want = text::to_lower(name);
    for (const auto& [n, v] : saved->values)
        if (text::to_lower(n) == want) return v;
    return std::nullopt;
}

std::optional<SavedRegKey> save_key(const std::filesystem::path& hive, const std::string& key) {
    Handle h = open_hive(hive, false);
    if (!h) return std::nullopt;
    const hive_node_h node = find_node(h.get(), key);
    if (!node) return std::nullopt;
    const auto raw = raw_values(h.get(), node);
    if (!raw) return std::nullopt;
    SavedRegKey out{key, {}};
    for (const auto& v : *raw) out.values.push_back({v.name, RawRegValue{v.type, v.bytes}});
    return out;
}

namespace {

bool holds_value(hive_h* h, hive_node_h node, const std::string& name) {
    const auto values = raw_values(h, node);
    if (!values) return false;
    const std::string want = text::to_lower(name);
    for (const auto& v : *values)
        if (text::to_lower(v.name) == want) return true;
    return false;
}

}  // namespace

PutBack create_value(const std::filesystem::path& hive, const std::string& key, const std::string& name,
                     const RawRegValue& value) {
    using O = PutBack::Outcome;
    try {
        {
            std::lock_guard<std::mutex> lock(write_mutex());
            std::string why;
            Handle h = open_hive(hive, true, &why);
            if (!h) return {O::failed, why};
            if (const hive_node_h existing = find_node(h.get(), key); existing && holds_value(h.get(), existing, name))
                return {O::conflict, "a value of that name is there now"};
            const hive_node_h node = make_node(h.get(), key);
            hive_set_value sv{const_cast<char*>(name.c_str()), static_cast<hive_type>(value.type), value.bytes.size(),
                              const_cast<char*>(value.bytes.data())};
            if (hivex_node_set_value(h.get(), node, &sv, 0) != 0)
                return {O::failed, std::string("cannot change the hive: ") + std::strerror(errno)};
            commit(h.get(), hive);
        }
        const auto back = read_raw(hive, key, name);
        if (!back || back->type != value.type || back->bytes != value.bytes)
            return {O::failed, "the value reads differently from " + hive.string() + " after writing it"};
        return {O::done, {}};
    } catch (const std::exception& e) {
        return {O::failed, e.what()};
    }
}

PutBack replace_value(const std::filesystem::path& hive, const std::string& key, const std::string& name,
                      const RawRegValue& expected, const RawRegValue& replacement) {
    using O = PutBack::Outcome;
    try {
        {
            std::lock_guard<std::mutex> lock(write_mutex());
            std::string why;
            Handle h = open_hive(hive, true, &why);
            if (!h) return {O::failed, why};
            const hive_node_h node = find_node(h.get(), key);
            const auto values = node ? raw_values(h.get(), node) : std::nullopt;
            if (!values) return {O::conflict, "the key " + key + " is gone"};
            const std::string want = text::to_lower(name);
            const auto it = std::find_if(values->begin(), values->end(),
                                         [&](const auto& v) { return text::to_lower(v.name) == want; });
            if (it == values->end()) return {O::conflict, "the value is gone"};
            if (it->type != expected.type || it->bytes != expected.bytes)
                return {O::conflict, "the value holds something else now"};
            hive_set_value sv{const_cast<char*>(it->name.c_str()), static_cast<hive_type>(replacement.type),
                              replacement.bytes.size(), const_cast<char*>(replacement.bytes.data())};
            if (hivex_node_set_value(h.get(), node, &sv, 0) != 0)
                return {O::failed, std::string("cannot change the hive: ") + std::strerror(errno)};
            commit(h.get(), hive);
        }
        const auto back = read_raw(hive, key, name);
        if (!back || back->type != replacement.type || back->bytes != replacement.bytes)
            return {O::failed, "the value reads differently from " + hive.string() + " after writing it"};
        return {O::done, {}};
    } catch (const std::exception& e) {
        return {O::failed, e.what()};
    }
}

PutBack create_keys(const std::filesystem::path& hive, const std::vector<SavedRegKey>& keys) {
    using O = PutBack::Outcome;
    try {
        {
            std::lock_guard<std::mutex> lock(write_mutex());
            std::string why;
            Handle h = open_hive(hive, true, &why);
            if (!h) return {O::failed, why};
            for (const auto& k : keys)
                if (find_node(h.get(), k.key)) return {O::conflict, "the key " + k.key + " is there now"};
            for (const auto& k : keys) {
                const hive_node_h node = make_node(h.get(), k.key);
                std::vector<hive_set_value> set;
                for (const auto& [name, v] : k.values)
                    set.push_back(hive_set_value{const_cast<char*>(name.c_str()), static_cast<hive_type>(v.type),
                                                 v.bytes.size(), const_cast<char*>(v.bytes.data())});
                if (hivex_node_set_values(h.get(), node, set.size(), set.data(), 0) != 0)
                    return {O::failed, std::string("cannot change the hive: ") + std::strerror(errno)};
            }
            commit(h.get(), hive);
        }
        for (const auto& k : keys) {
            const auto back = save_key(hive, k.key);
            if (!back || back->values.size() != k.values.size())
                return {O::failed, "the key " + k.key + " reads differently after writing it"};
            for (std::size_t i = 0; i < k.values.size(); ++i)
                if (back->values[i].first != k.values[i].first ||
                    back->values[i].second.type != k.values[i].second.type ||
                    back->values[i].second.bytes != k.values[i].second.bytes)
                    return {O::failed, "the key " + k.key + " reads differently after writing it"};
        }
        return {O::done, {}};
    } catch (const std::exception& e) {
        return {O::failed, e.what()};
    }
}

std::optional<std::vector<std::string>> sub_keys(const std::filesystem::path& hive, const std::string& key) {
    Handle h = open_hive(hive, false);
    if (!h) return std::nullopt;
    const hive_node_h node = find_node(h.get(), key);
    if (!node) return std::nullopt;
    Owned<hive_node_h> children(hivex_node_children(h.get(), node));
    if (!children) return std::nullopt;
    std::vector<std::string> out;
    for (hive_node_h* c = children.get(); *c; ++c) {
        Owned<char> name(hivex_node_name(h.get(), *c));
        if (name) out.emplace_back(name.get());
    }
    return out;
}

std::optional<std::int64_t> key_written(const std::filesystem::path& hive, const std::string& key) {
    Handle h = open_hive(hive, false);
    if (!h) return std::nullopt;
    const hive_node_h node = find_node(h.get(), key);
    if (!node) return std::nullopt;
    const std::int64_t stamp = hivex_node_timestamp(h.get(), node);
    if (stamp <= 0) return std::nullopt;  // -1: none recorded (an old hive format)
    return stamp;
}

bool delete_key(const std::filesystem::path& hive, const std::string& key) { return delete_keys(hive, {key}) > 0; }

std::size_t delete_keys(const std::filesystem::path& hive, const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(write_mutex());
    Handle h = open_hive(hive, true);
    if (!h) return 0;
    std::size_t removed = 0;
    std::vector<std::string> gone;
    for (const auto& key : keys) {
        const hive_node_h node = find_node(h.get(), key);
        if (!node || node == hivex_root(h.get())) continue;
        if (hivex_node_delete_child(h.get(), node) != 0)
            throw std::runtime_error("cannot delete " + key + " in " + hive.string() + ": " + std::strerror(errno));
        ++removed;
        gone.push_back(key);
    }
    if (removed == 0) return 0;
    commit(h.get(), hive);
    h.reset();
    // Done only when the hive on disk no longer holds them.
    Handle check = open_hive(hive, false);
    if (!check) throw std::runtime_error("cannot read " + hive.string() + " again after writing it");
    for (const auto& key : gone)
        if (find_node(check.get(), key))
            throw std::runtime_error("the key " + key + " is still in " + hive.string() + " after writing it");
    return removed;
}

std::string string_data(const std::string& utf8) {
    std::u16string u = text::to_utf16(utf8);
    u.push_back(u'\0');
    std::string out;
    for (char16_t c : u) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// A hive with one empty root key: the base block, then one 4 KiB bin holding
// the root key, its security cell and free space.
void create_empty(const std::filesystem::path& hive) {
    std::string file(0x2000, '\0');
    // Base block.
    std::memcpy(&file[0], "regf", 4);
    put_u32(file, 0x04, 1);       // primary sequence number
    put_u32(file, 0x08, 1);       // secondary sequence number
    put_u32(file, 0x14, 1);       // major version
    put_u32(file, 0x18, 3);       // minor version
    put_u32(file, 0x1C, 0);       // primary file
    put_u32(file, 0x20, 1);       // direct memory load
    put_u32(file, 0x24, 0x20);    // root cell offset
    put_u32(file, 0x28, 0x1000);  // size of the bins
    put_u32(file, 0x2C, 1);       // clustering factor
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 0x1FC; at += 4) sum ^= get_u32(file, at);
    put_u32(file, 0x1FC, sum);

    // The bin.
    const std::size_t bin = 0x1000;
    std::memcpy(&file[bin], "hbin", 4);
    put_u32(file, bin + 0x04, 0);       // offset from the first bin
    put_u32(file, bin + 0x08, 0x1000);  // bin size

    // Root key cell at bin offset 0x20.
    const std::string root_name = "ROOT";
    const std::size_t nk = bin + 0x20;
    const std::uint32_t nk_size = (4 + 0x4C + static_cast<std::uint32_t>(root_name.size()) + 7) & ~7u;
    put_u32(file, nk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(nk_size)));
    std::memcpy(&file[nk + 4], "nk", 2);
    put_u16(file, nk + 4 + 0x02, 0x2C);        // hive entry, no delete, ASCII name
    put_u32(file, nk + 4 + 0x10, 0xFFFFFFFF);  // parent
    put_u32(file, nk + 4 + 0x14, 0);           // sub-keys
    put_u32(file, nk + 4 + 0x18, 0);           // volatile sub-keys
    put_u32(file, nk + 4 + 0x1C, 0xFFFFFFFF);  // sub-key list
    put_u32(file, nk + 4 + 0x20, 0xFFFFFFFF);  // volatile sub-key list
    put_u32(file, nk + 4 + 0x24, 0);           // values
    put_u32(file, nk + 4 + 0x28, 0xFFFFFFFF);  // value list
    const std::uint32_t sk_rel = 0x20 + nk_size;
    put_u32(file, nk + 4 + 0x2C, sk_rel);      // security cell
    put_u32(file, nk + 4 + 0x30, 0xFFFFFFFF);  // class name
    put_u16(file, nk + 4 + 0x48, static_cast<std::uint16_t>(root_name.size()));
    std::memcpy(&file[nk + 4 + 0x4C], root_name.data(), root_name.size());

    // Security cell: a self-relative descriptor with nothing in it.
    const std::size_t sk = bin + sk_rel;
    const std::uint32_t sd_size = 20;
    const std::uint32_t sk_size = (4 + 0x14 + sd_size + 7) & ~7u;
    put_u32(file, sk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(sk_size)));
    std::memcpy(&file[sk + 4], "sk", 2);
    put_u32(file, sk + 4 + 0x04, sk_rel);  // previous security cell: itself
    put_u32(file, sk + 4 + 0x08, sk_rel);  // next: itself
    put_u32(file, sk + 4 + 0x0C, 1);       // reference count
    put_u32(file, sk + 4 + 0x10, sd_size);
    file[sk + 4 + 0x14] = 1;               // revision
    put_u16(file, sk + 4 + 0x16, 0x8000);  // self-relative

    // The rest of the bin is one free cell.
    const std::size_t free_at = sk + sk_size;
    put_u32(file, free_at, static_cast<std::uint32_t>(bin + 0x1000 - free_at));

    std::filesystem::create_directories(hive.parent_path());
    std::ofstream out(hive, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) throw std::runtime_error("cannot write " + hive.string());
}

void set_values(const std::filesystem::path& hive, const std::string& key, const std::vector<NewValue>& values) {
    std::lock_guard<std::mutex> lock(write_mutex());
    std::string why;
    Handle h = open_hive(hive, true, &why);
    if (!h) throw std::runtime_error(why);
    const hive_node_h node = make_node(h.get(), key);
    for (const auto& v : values) {
        hive_set_value sv{const_cast<char*>(v.name.c_str()), static_cast<hive_type>(v.type), v.bytes.size(),
                          const_cast<char*>(v.bytes.data())};
        if (hivex_node_set_value(h.get(), node, &sv, 0) != 0)
            throw std::runtime_error("cannot set value " + v.name + ": " + std::strerror(errno));
    }
    commit(h.get(), hive);
}

}  // namespace orvane::hive
