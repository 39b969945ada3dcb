// echolyte-cli journal: exports the trading journal as CSV.
#include <iostream>

#include "cli/command.hpp"
#include "journal/export_csv.hpp"
#include "journal/journal_file.hpp"
#include "journal/record_writer.hpp"
#include "settings/settings.hpp"
#include "trading/keccak.hpp"

namespace echolyte::cli {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "export --csv FILE [--since YYYY-MM-DD] [--what trades|decisions|orders] [--trader ADDR] "
    "[--data-dir DIR]";
constexpr const char* SUMMARY =
    "the journal as CSV, each row with its book's wallet and trader: every book, or only those "
    "copying the trader ADDR";

// Returns the exit code as well as printing, so a failed check can end the command with one return
// statement. Everything goes to standard error.
int usage_error(const std::string& message) {
    std::cerr << "journal: " << message << "\n"
              << "usage: echolyte-cli journal " << USAGE << "\n";
    return EXIT_USAGE;
}

// Checks all the arguments before the journal is touched, so a usage error (exit 2) writes no CSV.
// A failed export gives exit 1.
int run_journal(const std::vector<std::string>& args) {
    auto help = [] {
        std::cout << "usage: echolyte-cli journal " << USAGE << "\n  " << SUMMARY << "\n";
        return EXIT_OK;
    };
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return help();
    if (args.empty() || args[0] != "export")
        return usage_error(args.empty() ? "missing subcommand"
                                        : "unknown subcommand '" + args[0] + "'");
    std::string error;
    // The check above guarantees a first argument, so begin() + 1 is valid. "help" is declared a
    // flag; otherwise a closing --help would fail for want of a value.
    auto opts = Options::parse({args.begin() + 1, args.end()}, {"help"}, error);
    if (!opts) return usage_error(error);
    // The parser treats only "--" words as options, so -h arrives as a positional and counts only
    // when it is the first one.
    if (opts->has("help") || (!opts->positional().empty() && opts->positional().front() == "-h"))
        return help();
    // This also catches an option that swallowed its neighbour: in "--csv --what trades" the file
    // becomes "--what" and "trades" is left over here.
    if (!opts->positional().empty())
        return usage_error("unexpected argument '" + opts->positional().front() + "'");
    // A mistyped filter would export every book as if it were the one asked for.
    if (auto other = opts->unknown({"csv", "what", "since", "trader", "data-dir", "help"}))
        return usage_error("unknown option --" + *other);

    auto csv = opts->get("csv");
    // "--csv=" parses as an empty value and is refused like a missing one.
    if (!csv || csv->empty()) return usage_error("missing --csv FILE");
    journal::ExportOptions options;
    if (auto what = opts->get("what")) {
        auto kind = journal::parse_export_kind(*what);
        if (!kind) return usage_error("--what must be trades, decisions or orders");
        options.what = *kind;
    }
    if (auto since = opts->get("since")) {
        options.since = journal::parse_utc_date(*since);
        if (!options.since) return usage_error("--since must be a date YYYY-MM-DD");
    }
    if (auto trader = opts->get("trader")) {
        // The address is checked as typed, and only a valid one is normalised for the filter.
        if (!trading::parse_address(*trader))
            return usage_error("--trader must be a wallet address (0x and 40 hexadecimal digits)");
        options.trader = journal::normal_address(*trader);
    }
    // The journal sits beside the settings: in the usual settings directory unless --data-dir
    // names another.
    const auto dir = opts->get("data-dir");
    // An empty directory would make the journal path relative to the current directory.
    if (dir && dir->empty()) return usage_error("--data-dir needs a directory");
    const std::filesystem::path base = dir ? std::filesystem::path(*dir) : settings::app_data_dir();
    const std::filesystem::path file = base / journal::JOURNAL_FILE_NAME;
    auto result = journal::export_csv_file(file, *csv, options);
    if (!result.ok) {
        std::cerr << "journal: " << result.error << "\n";
        return EXIT_FAILED;
    }
    // A trader without books is not a failure: the note goes to standard error, and the row count
    // and exit 0 still follow.
    if (options.trader && result.books == 0)
        std::cerr << "journal: no book copies the trader " << *options.trader << " in "
                  << file.string() << ": only the header was written\n";
    std::cout << "exported " << std::to_string(result.rows) << " rows to " << *csv << "\n";
    return EXIT_OK;
}

const Registrar journal_command{{"journal", std::string(USAGE) + "  " + SUMMARY, run_journal}};

}  // namespace

}  // namespace echolyte::cli
