#include "console/Options.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace orvane::console {
namespace {

std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = text.find(',', at);
        parts.emplace_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return parts;
}

// "c", "c:" and "c:\" all name drive C:, given to the engine as "C:\" (the
// form it lists drives in); anything else is refused rather
// than guessed, so a typo never widens or narrows a scan unnoticed.
std::optional<std::string> drive_letter(std::string_view text) {
    if (text.size() == 3 && (text[2] == '\\' || text[2] == '/')) text.remove_suffix(1);
    if (text.size() == 2 && text[1] == ':') text.remove_suffix(1);
    if (text.size() != 1) return std::nullopt;
    char c = text[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    return std::string(1, c) + ":\\";
}

ParseResult refuse(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

ParseResult parse_options(const std::vector<std::string>& args) {
    Options o;
    bool drives_given = false;
    bool no_drives = false;
    bool only_given = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;  // from "--name=value"
        if (name.rfind("--", 0) == 0) {
            if (const std::size_t eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
        }
        const bool takes_value =
            name == "--drives" || name == "--only" || name == "--restore" || name == "--trace" || name == "--lang";
        static const char* const kFlags[] = {"--help", "-h", "--json",      "--purge",
                                             "--yes",  "-y", "--no-drives", "--close-browsers"};
        const bool known = takes_value || std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags);
        if (!known && !name.empty() && name[0] == '-') return refuse("unknown option " + name);
        if (!known) return refuse("unexpected argument \"" + name + "\"");
        if (value && !takes_value) return refuse("option " + name + " takes no value");
        if (takes_value && !value) {
            if (i + 1 >= args.size()) return refuse("option " + name + " needs a value");
            value = args[++i];
        }

        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--purge") {
            o.purge = true;
        } else if (name == "--yes" || name == "-y") {
            o.yes = true;
        } else if (name == "--close-browsers") {
            o.close_browsers = true;
        } else if (name == "--no-drives") {
            no_drives = true;
        } else if (name == "--drives") {
            if (drives_given) return refuse("option --drives given twice");
            drives_given = true;
            std::vector<std::string> letters;
            for (const std::string& part : split_commas(*value)) {
                const auto letter = drive_letter(part);
                if (!letter) return refuse("--drives: \"" + part + "\" is no drive letter (write C:,D:)");
                if (std::find(letters.begin(), letters.end(), *letter) == letters.end()) letters.push_back(*letter);
            }
            o.drives = std::move(letters);
        } else if (name == "--restore") {
            if (o.restore) return refuse("option --restore given twice");
            if (value->empty()) return refuse("--restore needs the path of a backup file");
            o.restore = *value;
        } else if (name == "--trace") {
            if (o.trace) return refuse("option --trace given twice");
            if (value->find_first_not_of(" \t") == std::string::npos) return refuse("--trace needs an address");
            o.trace = *value;
        } else if (name == "--lang") {
            if (*value != "en" && *value != "ko") return refuse("--lang: \"" + *value + "\" is neither en nor ko");
            o.lang = *value;
        } else if (name == "--only") {
            if (only_given) return refuse("option --only given twice");
            only_given = true;
            for (const std::string& id : split_commas(*value)) {
                if (id.empty()) return refuse("--only: an empty item id in \"" + *value + "\"");
                if (std::find(o.only.begin(), o.only.end(), id) == o.only.end()) o.only.push_back(id);
            }
        }
    }

    if (drives_given && no_drives) return refuse("--drives and --no-drives exclude each other");
    if (no_drives) o.drives = std::vector<std::string>{};
    if (o.restore && o.purge) return refuse("--restore and --purge exclude each other");
    if (o.restore && (drives_given || no_drives)) return refuse("--restore scans no drives");
    if (only_given && !o.purge && !o.restore) return refuse("--only applies to --purge and --restore");
    if (o.yes && !o.purge && !o.restore) return refuse("--yes applies to --purge and --restore");
    if (o.close_browsers && !o.purge) return refuse("--close-browsers applies to --purge");
    if (o.trace && (o.purge || o.restore)) return refuse("--trace excludes --purge and --restore");
    if (o.trace && (drives_given || no_drives)) return refuse("--trace searches no drives");
    return {std::move(o), {}};
}

std::string usage_text() {
    return R"(Usage: orvane-scan [options]

Scans this Windows system for the persistence behind pop-up advertising and
prints one line per finding. On Linux it scans the Windows volume named by
ORVANE_VOLUME (see the README).

Options:
  --json              JSON Lines on standard output: one "finding" record per
                      finding, "result" records of a purge or restore and
                      one closing "summary" record; log lines go to
                      standard error
  --drives C:,D:      search only these drives for dropped files
                      (default: every available drive); findings of the
                      other steps are reported wherever they lie
  --no-drives         skip the drive search
  --purge             after the scan, remove every finding (a backup is
                      written first); asks on the terminal unless --yes
  --only KEY,KEY      with --purge: remove only the findings with these keys
                      (as --json prints them); when asked on the terminal,
                      the item ids of this scan (reg_1, ...) work too
  --yes, -y           with --purge or --restore: do not ask
  --close-browsers    with --purge: ask browsers using a profile the purge
                      edits to close (as their close button would; never a
                      kill) and wait up to 30 s; without it, their items are
                      skipped and say so
  --restore FILE      put back what the purge that wrote this backup file
                      removed (its restore point lies beside it); a
                      relative FILE is also looked for beside the program;
                      never overwrites anything now in an item's place
  --only ID,ID        with --restore: put back only these items
  --trace URL         instead of a scan, trace a pop-up's address back: what
                      on the system opens it (tasks, extensions, shortcuts,
                      Run values, processes, start pages, scripts) and the
                      ways each browser profile's History shows to it, from
                      the visit where it began; the findings a chain points
                      at (the site's notification permission, the extension,
                      the command that opened its first page) are listed too
  --lang en|ko        the language of the History chains (default en)
  --help, -h          show this text

Exit codes:
  0  nothing found, or everything asked for was purged or restored
  1  findings present (scan only, or the purge was declined)
  2  usage or set-up error (no volume, no such user, a hive that cannot
     be read, an id or key that names no finding); nothing was changed
  3  a purge or restore left items behind
)";
}

}  // namespace orvane::console
