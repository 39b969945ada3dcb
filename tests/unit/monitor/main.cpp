#include <QCoreApplication>

#include <gtest/gtest.h>

// The chain subscription and the fake node run Qt event loops on their own threads; they need
// the application object to exist, not to run.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
