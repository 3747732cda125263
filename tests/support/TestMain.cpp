#include "TestSupport.h"

#include "util/AppProfile.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

// Test folders that need the program's own application object provide this.
__attribute__((weak)) std::unique_ptr<QCoreApplication> TsrCreateTestApplication(int &argc, char **argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

int main(int argc, char **argv)
{
    // Times in tests are local times of a fixed zone; numbers and texts of a fixed locale.
    setenv("TZ", kTestTimeZone, 1);
    tzset();
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The program's temporary folder is this test program's own: tests that run side by side
    // never meet, or clean away, each other's files there.
    QTemporaryDir temporary;
    if (temporary.isValid())
        setenv("TMPDIR", temporary.path().toLocal8Bit().constData(), 1);
    // Nothing a test writes may reach the user's own settings.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    // Nor the user's data folder, where the suite's folders default to.
    setenv("XDG_DATA_HOME", (config.path() + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    std::setlocale(LC_ALL, "C.UTF-8");

    ::testing::InitGoogleTest(&argc, argv);
    auto app = TsrCreateTestApplication(argc, argv);
    TsrProfile().SetRoot(config.path());

    // Boxes no test expected are answered OK rather than waiting for a user.
    RecordingPresenter fallback;
    return RUN_ALL_TESTS();
}
