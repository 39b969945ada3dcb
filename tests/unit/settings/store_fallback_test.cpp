// The credential store as this process sees it: unreachable (no session bus), as on a machine
// without a keyring. The secrets must then live in memory only, never in the file.

#include <string>

#include <gtest/gtest.h>

#include "settings/credential_store.hpp"
#include "test_support.hpp"

namespace echolyte::settings::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class NoCredentialStore : public DataDirTest {};

TEST_F(NoCredentialStore, IsReportedUnavailable) {
    EXPECT_FALSE(credential_store_available());
    EXPECT_EQ(read_secret("PRIVATE_KEY").status, StoreResult::Status::unavailable);
    EXPECT_FALSE(write_secret("PRIVATE_KEY", "x").ok());
}

TEST_F(NoCredentialStore, SecretsAreKeptInMemoryForThisProcessOnly) {
    const SaveResult r = save_env({{"PRIVATE_KEY", "0xpk"},
                                   {"WALLET_ADDRESS", "0xw"},
                                   {"ALCHEMY_KEY", "alchemy-key-1"},
                                   {"LANG", "uk"}});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.secrets_in_memory_only);
    EXPECT_EQ(read_text(file()), "WALLET_ADDRESS=0xw\nLANG=uk\n");

    // Later reads in this process still see them (the file's keys first, the secrets after).
    EXPECT_EQ(entries(load_env()), (Entries{{"WALLET_ADDRESS", "0xw"},
                                            {"LANG", "uk"},
                                            {"PRIVATE_KEY", "0xpk"},
                                            {"ALCHEMY_KEY", "alchemy-key-1"}}));
    EXPECT_FALSE(needs_setup());

    // A parameter save keeps them out of the file too.
    ASSERT_TRUE(save_env({{"BET_RATIO", "0.02"}}).ok);
    EXPECT_EQ(read_text(file()), "WALLET_ADDRESS=0xw\nLANG=uk\nBET_RATIO=0.02\n");

    // The next process starts without them.
    forget_memory_secrets();
    EXPECT_FALSE(load_env().contains("PRIVATE_KEY"));
    EXPECT_TRUE(needs_setup());
}

TEST_F(NoCredentialStore, AnOldFilesSecretStaysUntilItChangesOrAStoreCanTakeIt) {
    write_env("PRIVATE_KEY=0xlegacy\nA=1\n");
    EXPECT_EQ(entries(load_env()), (Entries{{"PRIVATE_KEY", "0xlegacy"}, {"A", "1"}}));

    // Nowhere safe to move it: dropping the line would lose the only copy of the key.
    SaveResult r = save_env({{"B", "2"}});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.secrets_in_memory_only);
    EXPECT_EQ(read_text(file()), "PRIVATE_KEY=0xlegacy\nA=1\nB=2\n");

    // A new key is never written; the stale one goes, so the next start cannot use it.
    r = save_env({{"PRIVATE_KEY", "0xnew"}});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.secrets_in_memory_only);
    EXPECT_EQ(read_text(file()), "A=1\nB=2\n");
    EXPECT_EQ(*load_env().find("PRIVATE_KEY"), "0xnew");
}

TEST_F(NoCredentialStore, DisabledStoreBehavesTheSame) {
    set_credential_store_disabled(true);
    const SaveResult r = save_env({{"ALCHEMY_KEY", "abcdefghij"}});
    set_credential_store_disabled(false);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.secrets_in_memory_only);
    EXPECT_EQ(read_text(file()), "\n");
}

}  // namespace
}  // namespace echolyte::settings::test
