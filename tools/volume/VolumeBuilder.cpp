#include "volume/VolumeBuilder.h"

#include "platform/Platform.h"
#include "platform/offline/Hive.h"
#include "platform/offline/ShellLink.h"
#include "text/NativeName.h"
#include "text/Utf8.h"

#include <fstream>
#include <stdexcept>

namespace orvane::volume {
namespace {

// "C:\a\b" below the volume root.
std::filesystem::path on_volume(const std::filesystem::path& root, const std::string& windows_path) {
    if (windows_path.size() < 3 || windows_path[1] != ':' || (windows_path[0] != 'C' && windows_path[0] != 'c'))
        throw std::runtime_error("only C: paths can be written: " + windows_path);
    std::filesystem::path p = root;
    std::size_t i = 3;
    while (i <= windows_path.size()) {
        std::size_t j = windows_path.find('\\', i);
        if (j == std::string::npos) j = windows_path.size();
        if (j > i) p /= text::to_native_path(windows_path.substr(i, j - i));
        i = j + 1;
    }
    return p;
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::uint32_t type_code(const std::string& name) {
    if (name == "REG_SZ") return kRegSz;
    if (name == "REG_EXPAND_SZ") return kRegExpandSz;
    if (name == "REG_DWORD") return kRegDword;
    if (name == "REG_QWORD") return kRegQword;
    if (name == "REG_BINARY") return kRegBinary;
    if (name == "REG_MULTI_SZ") return kRegMultiSz;
    throw std::runtime_error("unknown registry type " + name);
}

hive::NewValue make_value(const std::string& name, const Json& spec) {
    if (spec.is_string()) return {name, kRegSz, hive::string_data(spec.get<std::string>())};
    const std::uint32_t type = type_code(spec.at("type").get<std::string>());
    const Json& data = spec.at("data");
    std::string bytes;
    switch (type) {
        case kRegSz:
        case kRegExpandSz: bytes = hive::string_data(data.get<std::string>()); break;
        case kRegDword:
        case kRegQword: {
            const auto v = data.get<std::uint64_t>();
            for (int i = 0; i < (type == kRegDword ? 4 : 8); ++i)
                bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
            break;
        }
        case kRegMultiSz:
            for (const auto& s : data) {
                const std::string one = hive::string_data(s.get<std::string>());
                bytes += one;
            }
            bytes += std::string(2, '\0');
            break;
        default:
            for (const auto& b : data) bytes.push_back(static_cast<char>(b.get<int>()));
    }
    return {name, type, bytes};
}

std::string utf16le_with_bom(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text::to_utf16(utf8)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string task_xml(const Json& t, const std::string& uri) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
    x += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n";
    x += "  <RegistrationInfo>\r\n    <URI>" + xml_escape(uri) + "</URI>\r\n  </RegistrationInfo>\r\n";
    x += "  <Settings>\r\n    <Enabled>" + std::string(t.value("enabled", true) ? "true" : "false") +
         "</Enabled>\r\n  </Settings>\r\n";
    x += "  <Actions Context=\"Author\">\r\n";
    if (t.value("com_handler", false)) {
        x += "    <ComHandler>\r\n      <ClassId>{F576B2F9-7850-4226-ADB0-E5993FED4F02}</ClassId>\r\n    "
             "</ComHandler>\r\n";
    } else {
        x += "    <Exec>\r\n      <Command>" + xml_escape(t.value("command", "")) + "</Command>\r\n";
        if (t.contains("arguments"))
            x += "      <Arguments>" + xml_escape(t.value("arguments", "")) + "</Arguments>\r\n";
        x += "    </Exec>\r\n";
    }
    x += "  </Actions>\r\n</Task>";
    return x;
}

void put_hive_values(const std::filesystem::path& root, const std::string& user, const std::string& key,
                     const std::vector<hive::NewValue>& values) {
    const std::string lower = text::to_lower(key);
    if (lower.rfind("hkcu\\", 0) == 0) {
        hive::set_values(root / "Users" / user / "NTUSER.DAT", key.substr(5), values);
    } else if (lower.rfind("hklm\\software\\", 0) == 0) {
        hive::set_values(root / "Windows" / "System32" / "config" / "SOFTWARE", key.substr(14), values);
    } else if (lower.rfind("hklm\\system\\", 0) == 0) {
        // Only volumes that describe SYSTEM values get that hive.
        const auto system = root / "Windows" / "System32" / "config" / "SYSTEM";
        if (!std::filesystem::exists(system)) hive::create_empty(system);
        hive::set_values(system, key.substr(12), values);
    } else {
        throw std::runtime_error("no hive of the volume holds " + key);
    }
}

}  // namespace

void build(const Json& d, const std::filesystem::path& root) {
    const std::string user = d.value("user", "kim");
    const std::string profile = "C:\\Users\\" + user;
    for (const std::string& f :
         {std::string("C:\\Windows\\System32\\config"), std::string("C:\\Windows\\System32\\Tasks"),
          std::string("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"),
          std::string("C:\\Program Files"), std::string("C:\\Users\\Public\\Desktop"), profile + "\\Desktop",
          profile + "\\AppData\\Local\\Temp",
          profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
          profile + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"})
        std::filesystem::create_directories(on_volume(root, f));

    hive::create_empty(root / "Users" / user / "NTUSER.DAT");
    hive::create_empty(root / "Windows" / "System32" / "config" / "SOFTWARE");
    put_hive_values(
        root, user, "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
        {{"Desktop", kRegExpandSz, hive::string_data("%USERPROFILE%\\Desktop")},
         {"Startup", kRegExpandSz, hive::string_data("%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup")}});

    const Json registry = d.value("registry", Json::object());
    for (const auto& [key, values] : registry.items()) {
        std::vector<hive::NewValue> list;
        for (const auto& [name, spec] : values.items()) list.push_back(make_value(name, spec));
        put_hive_values(root, user, key, list);
    }

    int n = 0;
    for (const auto& t : d.value("tasks", Json::array())) {
        std::string path = t.value("path", "\\");
        if (path.empty() || path.back() != '\\') path += '\\';
        const std::string name = t.at("name").get<std::string>();
        const std::string uri = path + name;
        const std::string xml = task_xml(t, uri);
        const std::string bytes = t.value("encoding", "utf-16") == "utf-16" ? utf16le_with_bom(xml) : xml;
        write_bytes(on_volume(root, "C:\\Windows\\System32\\Tasks" + uri), bytes);
        char guid[64];
        std::snprintf(guid, sizeof guid, "{0A0B0C0D-0000-4000-8000-%012d}", ++n);
        const std::string tree = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";
        put_hive_values(root, user, tree + "Tree" + uri, {{"Id", kRegSz, hive::string_data(guid)}});
        put_hive_values(root, user, tree + "Tasks\\" + guid, {{"Path", kRegSz, hive::string_data(uri)}});
        put_hive_values(root, user, tree + "Plain\\" + guid, {});
    }

    for (const auto& l : d.value("links", Json::array())) {
        lnk::NewLink spec{l.at("target").get<std::string>(), l.value("arguments", ""), l.value("working_dir", ""),
                          l.value("icon_location", "")};
        write_bytes(on_volume(root, l.at("path").get<std::string>()), lnk::make_link(spec));
    }
    for (const auto& f : d.value("files", Json::array()))
        write_bytes(on_volume(root, f.at("path").get<std::string>()), f.value("text", ""));
    for (const auto& f : d.value("folders", Json::array()))
        std::filesystem::create_directories(on_volume(root, f.get<std::string>()));
}

}  // namespace orvane::volume
