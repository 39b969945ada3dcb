/*
 * Points everything the program talks to at loopback servers that must already be running, since
 * their addresses carry ports known only after binding. The environment is written first and the
 * parameters, order client and region status are reset after it, so nothing rebuilt from the
 * settings can pick up the earlier run's addresses.
 */
#include "sim/loopback_env.hpp"

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/region.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "trading/client_registry.hpp"

namespace echolyte::sim {

void use_loopback_fakes(const LoopbackFakes& fakes,
                        const std::vector<std::pair<std::string, std::string>>& extra) {
    const std::pair<const char*, std::string> endpoints[] = {
        {"ECHOLYTE_DATA_API", fakes.data.base_url()},
        {"ECHOLYTE_GAMMA_API", fakes.gamma_url},
        {"ECHOLYTE_CLOB_HOST", fakes.clob.base_url()},
        {"ECHOLYTE_CLOB_WS", fakes.clob.user_channel_url()},
        {"ECHOLYTE_NODE_WS", fakes.node.ws_base()},
        {"ECHOLYTE_NODE_HTTP", fakes.node.http_base()},
        {"ECHOLYTE_GEOBLOCK_URL", fakes.clob.geoblock_url()},
    };
    for (const auto& [k, v] : endpoints) core::export_env(k, v);
    core::export_env(extra);
    core::reset_params();
    trading::reset_clob_client();
    core::set_region_status({});
    (void)core::process_log().take_all();
}

}  // namespace echolyte::sim
