#pragma once

#include <string>
#include <utility>
#include <vector>

namespace echolyte::sim {

class FakeClob;
class FakeDataApi;
class FakeNode;

/// The fakes a live run talks to on loopback.
struct LoopbackFakes {
    const FakeNode& node;
    const FakeDataApi& data;
    const FakeClob& clob;
    /// The market listing service; by default a closed port, so the order book's own listing
    /// answers.
    std::string gamma_url = "http://127.0.0.1:9";
};

/// Points the program's services at the fakes (their addresses as settings in the process
/// environment), adds the `extra` settings, and clears what an earlier run left in this
/// process: the state record, the market parameters, the order client and the queues.
void use_loopback_fakes(const LoopbackFakes& fakes,
                        const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace echolyte::sim
