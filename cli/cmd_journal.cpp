// echolyte-cli journal: exports the trading journal as CSV.
#include <iostream>

#include "cli/command.hpp"
#include "journal/export_csv.hpp"
#include "journal/journal_file.hpp"
#include "settings/settings.hpp"

namespace echolyte::cli {

namespace {

// Turns the command line into an ExportOptions value plus two paths, the journal to read and the
// CSV to write, and hands them to export_csv_file. Every argument is checked before that call, so
// a usage error ends the run with code 2 before the export starts. A failed export gives code 1
// and its error text on standard error.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "export --csv FILE [--since YYYY-MM-DD] [--what trades|decisions|orders] [--data-dir DIR]";

int usage_error(const std::string& message) {
    std::cerr << "journal: " << message << "\n"
              << "usage: echolyte-cli journal " << USAGE << "\n";
    return EXIT_USAGE;
}

int run_journal(const std::vector<std::string>& args) {
    // The empty test must stay first: it guards args[0] here and args.begin() + 1 below. With
    // "export --csv out.csv", the option parser gets only "--csv out.csv".
    if (args.empty() || args[0] != "export")
        return usage_error(args.empty() ? "missing subcommand"
                                        : "unknown subcommand '" + args[0] + "'");
    std::string error;
    auto opts = Options::parse({args.begin() + 1, args.end()}, {}, error);
    if (!opts) return usage_error(error);
    if (!opts->positional().empty())
        return usage_error("unexpected argument '" + opts->positional().front() + "'");

    auto csv = opts->get("csv");
    if (!csv || csv->empty()) return usage_error("missing --csv FILE");
    journal::ExportOptions options;
    if (auto what = opts->get("what")) {
        auto kind = journal::parse_export_kind(*what);
        if (!kind) return usage_error("--what must be trades, decisions or orders");
        options.what = *kind;
    }
    if (auto since = opts->get("since")) {
        // The parsed date is tested after it is stored, so a malformed date stops the run instead
        // of leaving since unset, as if the option had not been given.
        options.since = journal::parse_utc_date(*since);
        if (!options.since) return usage_error("--since must be a date YYYY-MM-DD");
    }
    // The journal sits beside the settings: in the usual settings directory unless --data-dir
    // names another.
    const auto dir = opts->get("data-dir");
    // An empty path joined with the file name would give a bare relative name, and the journal
    // would be sought in the current directory.
    if (dir && dir->empty()) return usage_error("--data-dir needs a directory");
    const std::filesystem::path base = dir ? std::filesystem::path(*dir) : settings::app_data_dir();
    const std::filesystem::path file = base / journal::JOURNAL_FILE_NAME;
    auto result = journal::export_csv_file(file, *csv, options);
    if (!result.ok) {
        std::cerr << "journal: " << result.error << "\n";
        return EXIT_FAILED;
    }
    std::cout << "exported " << std::to_string(result.rows) << " rows to " << *csv << "\n";
    return EXIT_OK;
}

const Registrar journal_command{{"journal", USAGE, run_journal}};

}  // namespace

}  // namespace echolyte::cli
