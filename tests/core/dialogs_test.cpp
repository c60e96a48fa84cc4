// The dialog seams: installed stand-ins answer instead of the toolkit's
// dialogs and the previous one comes back; off the GUI thread no dialog is
// shown and nothing is cancelled.
#include <gtest/gtest.h>

#include <QThread>

#include <thread>

#include "core/platform/ZeDialogs.h"
#include "support/dialog_fakes.h"

TEST(DialogSeams, ScriptedChooserAnswersInOrder)
{
    ulmitest::ScriptedFileChooser outer({"/outer"});
    {
        ulmitest::ScriptedFileChooser chooser({"/a.wav", "/b"});
        EXPECT_EQ(chooseOpenFile(nullptr, "Open", "/start", "*.wav"), "/a.wav");
        EXPECT_EQ(chooseFolder(nullptr, "Folder", "/x"), "/b");
        EXPECT_EQ(chooseSaveFile(nullptr, "Save", "", "*.x"), ""); // ran out: cancelled
        ASSERT_EQ(chooser.requests.size(), 3);
        EXPECT_EQ(chooser.requests[0].kind, ZeFileDialogKind::OpenFile);
        EXPECT_EQ(chooser.requests[0].title, "Open");
        EXPECT_EQ(chooser.requests[0].folder, "/start");
        EXPECT_EQ(chooser.requests[0].filter, "*.wav");
        EXPECT_EQ(chooser.requests[1].kind, ZeFileDialogKind::Folder);
        EXPECT_EQ(chooser.requests[2].kind, ZeFileDialogKind::SaveFile);
    }
    // The outer one is back.
    EXPECT_EQ(chooseOpenFile(nullptr, "Open", "", ""), "/outer");
}

TEST(DialogSeams, ScriptedProgressCancelsAfterItsSteps)
{
    ulmitest::ScriptedProgress progress;
    progress.cancelAfter("Work...", 3);
    std::unique_ptr<ZeProgressDialog> other = openProgressDialog("Other...", "Abort", 0, 10);
    std::unique_ptr<ZeProgressDialog> dialog = openProgressDialog("Work...", "Abort", 0, 10);
    int steps = 0;
    for (int i = 0; i < 10 && !dialog->wasCanceled(); ++i, ++steps) {
        dialog->setValue(i);
        other->setValue(i);
    }
    EXPECT_EQ(steps, 3);
    EXPECT_FALSE(other->wasCanceled());
    ASSERT_EQ(progress.dialogs.size(), 2);
    EXPECT_EQ(progress.dialogs[1].maximum, 10);
    EXPECT_EQ(progress.dialogs[1].cancelText, "Abort");
    EXPECT_EQ(progress.dialogs[1].values, (QVector<int>{0, 1, 2}));
}

TEST(DialogSeams, ToolkitDialogsNeedTheGuiThread)
{
    // The test main installs stand-ins; take them away for this test.
    ZeFileChooser chooser = setFileChooser({});
    ZeProgressDialogFactory factory = setProgressDialogFactory({});
    QString answer = "unset";
    bool canceled = true;
    std::thread worker([&] {
        answer = chooseOpenFile(nullptr, "Open", "", "");
        std::unique_ptr<ZeProgressDialog> d = openProgressDialog("Work...", "Abort", 0, 5);
        d->setValue(3);
        canceled = d->wasCanceled();
    });
    worker.join();
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_FALSE(canceled);

    // On the GUI thread the toolkit's progress dialog is made; it does not
    // block and is not cancelled by itself.
    std::unique_ptr<ZeProgressDialog> d = openProgressDialog("Work...", "Abort", 0, 5);
    d->setValue(4);
    EXPECT_FALSE(d->wasCanceled());
    d.reset();
    setFileChooser(chooser);
    setProgressDialogFactory(factory);
}
