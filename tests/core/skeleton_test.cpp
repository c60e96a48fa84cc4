#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>

#include "core/ZeSettings.h"
#include "support/test_env.h"

// The test main must keep every test away from the user's real files.
TEST(TestEnvironment, SettingsLiveInTheTemporaryFolder)
{
    ZeSettings settings;
    settings.setValue("test/key", 1);
    settings.save();
    EXPECT_TRUE(settings.fileName().startsWith(ulmitest::tempRoot())) << settings.fileName().toStdString();
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).startsWith(ulmitest::tempRoot()));
}
