#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace echolyte::cli {

/// A subcommand of echolyte-cli: gets the arguments after its name, returns the exit code.
struct Command {
    std::string name;
    std::string usage;
    std::function<int(const std::vector<std::string>&)> run;
};

/// Registers a command at static initialisation (each command file holds one Registrar).
struct Registrar {
    explicit Registrar(Command c);
};

[[nodiscard]] const std::vector<Command>& commands();

/// Options in the forms "--name value" and "--name=value" (a value may begin with "-").
class Options {
  public:
    /// Parses args; `flags` names options that take no value. nullopt on a malformed list,
    /// with the reason in error.
    static std::optional<Options> parse(const std::vector<std::string>& args,
                                        const std::vector<std::string>& flags, std::string& error);
    [[nodiscard]] std::optional<std::string> get(const std::string& name) const;
    [[nodiscard]] bool has(const std::string& name) const;
    [[nodiscard]] const std::vector<std::string>& positional() const { return m_positional; }
    /// The first option given that is not one of `known`; nothing when every one is.
    [[nodiscard]] std::optional<std::string> unknown(const std::vector<std::string>& known) const;

  private:
    std::vector<std::pair<std::string, std::string>> m_values;
    std::vector<std::string> m_positional;
};

}  // namespace echolyte::cli
