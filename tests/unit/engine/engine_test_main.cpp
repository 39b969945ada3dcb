#include <gtest/gtest.h>

#include <QCoreApplication>

#include "engine/bot_worker.hpp"

// Worker signals cross threads through Qt's event loop, so the tests run inside an application.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    echolyte::engine::register_meta_types();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
