// No log line or failure text of the whole suite holds a private key. The texts are collected
// by the other tests (support.hpp); the check runs after the last test.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support.hpp"
#include "trading/signer.hpp"

namespace echolyte::trading {
namespace {

using namespace test;

bool holds_key(const std::string& text) {
    const std::string lowered = core::to_lower(text);
    for (const char* key : {KEY, OTHER_KEY}) {
        const std::string hex = core::to_lower(std::string(key).substr(2));
        // Any 16-digit piece of the key counts as a leak.
        for (std::size_t i = 0; i + 16 <= hex.size(); i += 8)
            if (lowered.find(hex.substr(i, 16)) != std::string::npos) return true;
    }
    return false;
}

class KeyLeakCheck : public ::testing::Environment {
  public:
    void TearDown() override {
        drain_logs();
        std::lock_guard lock(produced_mutex());
        for (const auto& t : produced_texts()) EXPECT_FALSE(holds_key(t)) << t;
    }
};

[[maybe_unused]] ::testing::Environment* const g_leak_check =
    ::testing::AddGlobalTestEnvironment(new KeyLeakCheck);

TEST(KeyLeak, MalformedKeysAreNeverEchoed) {
    const std::string key(KEY);
    for (const std::string& bad :
         {key + "0", key.substr(0, 65), key.substr(0, 60) + "zzzz", "0x" + std::string(64, 'f')}) {
        auto s = Signer::from_hex(bad);
        ASSERT_FALSE(s);
        note(s.error());
        EXPECT_EQ(s.error().find(bad.substr(2, 16)), std::string::npos) << s.error();
    }
    EXPECT_TRUE(holds_key(std::string("x") + (KEY + 10)));  // the check itself finds a leak
}

}  // namespace
}  // namespace echolyte::trading
