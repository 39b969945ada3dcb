// echolyte-cli decode-log [FILE|-]: decodes one fill log (or a whole subscription
// notification) the way the chain subscription does and prints the raw trade event.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/command.hpp"
#include "monitor/log_router.hpp"

namespace echolyte::cli {

namespace {

// Reads the whole input into memory, from standard input or a file, and passes the text through
// extract_log and then route_log. Only a log routed as a fill reaches standard output, as one line
// of JSON. Diagnostics go to standard error, and the exit code tells the outcomes apart.
constexpr int EXIT_OK = 0;
constexpr int EXIT_UNREADABLE = 2;
constexpr int EXIT_NOT_A_FILL = 3;

int decode_log(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        std::cerr << "usage: echolyte-cli decode-log [FILE|-]\n";
        return EXIT_UNREADABLE;
    }
    const std::string source = args.empty() ? "-" : args[0];
    std::string text;
    if (source == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::cerr << "decode-log: cannot read " << source << "\n";
            return EXIT_UNREADABLE;
        }
        std::ostringstream buf;
        // An empty file inserts nothing and sets failbit on buf, yet str() still returns an empty
        // text, so extract_log decides that case too.
        buf << in.rdbuf();
        text = buf.str();
    }
    auto log = monitor::extract_log(text);
    if (!log) {
        std::cerr << "decode-log: input is no JSON log object or subscription notification\n";
        return EXIT_UNREADABLE;
    }
    monitor::RoutedMessage routed = monitor::route_log(*log);
    // This exit prints nothing, so the code 3 is the only signal. It must come before the next
    // line, which dereferences routed.event without a check of its own.
    if (routed.kind != monitor::RouteKind::fill) return EXIT_NOT_A_FILL;
    std::cout << routed.event->json().dump() << "\n";
    return EXIT_OK;
}

const Registrar registrar{Command{
    "decode-log",
    "[FILE|-]  decode one fill log or subscription notification into a raw trade event "
    "(exit 3: not a fill, 2: unreadable input)",
    decode_log,
}};

}  // namespace

}  // namespace echolyte::cli
