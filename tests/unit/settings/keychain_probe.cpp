// A small program that runs settings and credential-store operations in a process of its own,
// so the tests can point it at a private Secret Service and check what persists between runs.
//
//   echolyte_settings_probe [--data-dir DIR] [--service NAME] [--timeout-ms N] COMMAND...
//   COMMAND: available | load | needs-setup | save KEY=VALUE... | read KEY | delete KEY
//
// Each command prints "name=value" lines on stdout.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>

#include "settings/credential_store.hpp"
#include "settings/settings.hpp"

namespace {

using echolyte::settings::StoreResult;

// The switch has no default, so a compiler that checks enum switches can point out a status added
// later. The "?" is reached only for a value outside the four listed ones.
const char* status_name(StoreResult::Status s) {
    switch (s) {
        case StoreResult::Status::ok:
            return "ok";
        case StoreResult::Status::not_found:
            return "not_found";
        case StoreResult::Status::unavailable:
            return "unavailable";
        case StoreResult::Status::failed:
            return "failed";
    }
    return "?";
}

// The value goes out raw: a line break inside it would start a new output line, and the reader
// would no longer see it as one value.
void print(const std::string& name, const std::string& value) {
    std::printf("%s=%s\n", name.c_str(), value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    // Options come in pairs before the first command. The i + 1 bound keeps args[i + 1] in range,
    // so a lone "--data-dir" at the end is left for the command loop, which rejects it with exit
    // code 2.
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--data-dir") {
            echolyte::settings::set_app_data_dir_override(std::filesystem::path(args[i + 1]));
        } else if (args[i] == "--service") {
            echolyte::settings::set_credential_service(args[i + 1]);
        } else if (args[i] == "--timeout-ms") {
            echolyte::settings::set_credential_timeout_ms(std::stoi(args[i + 1]));
        } else {
            std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
            return 2;
        }
    }
    // Commands run in order within one process, so in "save PRIVATE_KEY=k load" the load also sees
    // what the save kept in memory. Each branch must move i past its own arguments.
    while (i < args.size()) {
        const std::string cmd = args[i++];
        if (cmd == "available") {
            print("available", echolyte::settings::credential_store_available() ? "1" : "0");
        } else if (cmd == "load") {
            for (const auto& [key, value] : echolyte::settings::load_env())
                print("load." + key, value);
        } else if (cmd == "needs-setup") {
            print("needs_setup", echolyte::settings::needs_setup() ? "1" : "0");
        } else if (cmd == "save") {
            std::vector<std::pair<std::string, std::string>> values;
            // The first argument without '=' ends the list and is taken as the next command. A
            // bare "save" passes an empty list.
            while (i < args.size() && args[i].find('=') != std::string::npos) {
                const auto eq = args[i].find('=');
                // Only the first '=' splits: "A=b=c" gives A and "b=c", and "PRIVATE_KEY=" gives
                // an empty value.
                values.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
                ++i;
            }
            const auto result = echolyte::settings::save_env(values);
            print("save.ok", result.ok ? "1" : "0");
            print("save.memory_only", result.secrets_in_memory_only ? "1" : "0");
            print("save.error", result.error);
        } else if (cmd == "read" && i < args.size()) {
            const auto r = echolyte::settings::read_secret(args[i++]);
            print("read.status", status_name(r.status));
            print("read.value", r.value);
        } else if (cmd == "delete" && i < args.size()) {
            print("delete.status",
                  status_name(echolyte::settings::delete_secret(args[i++]).status));
        } else {
            // A "read" or "delete" with no key after it also ends here, since its branch requires
            // one.
            std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
            return 2;
        }
    }
    std::fflush(stdout);
    // A failed save or read still exits with 0; callers must look at the printed lines for the
    // outcome.
    return 0;
}
