/*
 * Keeps the table of subcommands, parses their options and runs the one named on the command line.
 * Registrar objects fill the table during static initialisation, so it is complete when main
 * starts. main matches the first argument against it and passes the rest to the command, whose
 * return value becomes the exit code.
 */
#include <algorithm>
#include <iostream>

#include "cli/command.hpp"

namespace echolyte::cli {

namespace {
// A function-local static is built on first use, so Registrars in other source files can add to it
// whatever order they are initialised in.
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
}  // namespace

Registrar::Registrar(Command c) {
    registry().push_back(std::move(c));
}

const std::vector<Command>& commands() {
    return registry();
}

std::optional<Options> Options::parse(const std::vector<std::string>& args,
                                      const std::vector<std::string>& flags, std::string& error) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A bare "--" and single-dash words such as "-h" count as positionals.
        if (a.rfind("--", 0) != 0 || a.size() == 2) {
            o.m_positional.push_back(a);
            continue;
        }
        std::string name = a.substr(2);
        // Splits at the first "=", so "--a=b=c" gives a the value "b=c".
        auto eq = name.find('=');
        if (eq != std::string::npos) {
            o.m_values.emplace_back(name.substr(0, eq), name.substr(eq + 1));
            continue;
        }
        bool is_flag = false;
        for (const auto& f : flags) is_flag = is_flag || f == name;
        if (is_flag) {
            o.m_values.emplace_back(name, "");
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "option --" + name + " needs a value";
            return std::nullopt;
        }
        // Takes the next argument whatever it looks like, even another "--name", and skips it in
        // the loop.
        o.m_values.emplace_back(name, args[++i]);
    }
    return o;
}

std::optional<std::string> Options::get(const std::string& name) const {
    std::optional<std::string> found;
    for (const auto& [k, v] : m_values)
        if (k == name) found = v;  // the last one wins
    return found;
}

std::optional<std::string> Options::unknown(const std::vector<std::string>& known) const {
    for (const auto& [name, value] : m_values)
        if (std::find(known.begin(), known.end(), name) == known.end()) return name;
    return std::nullopt;
}

// A flag is stored with an empty value, so it counts as given.
bool Options::has(const std::string& name) const {
    return get(name).has_value();
}

}  // namespace echolyte::cli

int main(int argc, char** argv) {
    using echolyte::cli::commands;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << "usage: echolyte-cli COMMAND [OPTIONS]\n";
        for (const auto& c : commands()) std::cout << "  " << c.name << " " << c.usage << "\n";
        // Help that was asked for succeeds; a missing command is a usage error.
        return args.empty() ? 2 : 0;
    }
    for (const auto& c : commands()) {
        if (c.name == args[0]) {
            try {
                return c.run({args.begin() + 1, args.end()});
            } catch (const std::exception& e) {
                std::cerr << "echolyte-cli: " << e.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "echolyte-cli: unknown command '" << args[0] << "'\n";
    return 2;
}
