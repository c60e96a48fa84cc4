/*
 * Drives a ZeSpectrumGraphView through its edit fields and change handlers and checks the numbers
 * it derives, then its export of the strongest harmonics to a sample file. All tests but the first
 * share a fixture whose four-frame sample has amplitudes that can be summed by hand. Scripted
 * choosers and progress dialogs answer in place of real ones, so they have to be alive while
 * exportSample() runs. The later tests disturb the export with links, a cancel, a size limit, a
 * vanishing sample and a failing sync, and check what is left on disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cerrno>

#include "controls/support/KitTestSupport.h"
#include "core/ZeUtilities.h"
#include "spectral/ZeSpectrumSample.h"
#include "support/dialog_fakes.h"
#include "support/file_size_limit.h"
#include "support/planted_links.h"
#include "support/window_language.h"
#include "views/ZeSpectrumGraphView.h"

namespace {

// Frames of 8 partials on the harmonics of 100 Hz: partial i is harmonic
// i + 1 with amplitude (i + 1) / 10 on channel 0 and half that on channel 1.
ZeSpectrumSample *harmonicSample(int frames, int channels = 2)
{
    auto *s = new ZeSpectrumSample;
    EXPECT_TRUE(s->create(channels, frames, 8, 0.01, 100.0));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            for (int i = 0; i < 8; ++i)
                *s->frame(c, f)->partialAt(i) = {float(i + 1) / 10.0f / float(c + 1), float(100.0 * (i + 1))};
    return s;
}

// Setting the text alone is not relied on to change the view: the handler that reads the field is
// called by hand.
void setBase(ZeSpectrumGraphView &view, const QString &text)
{
    view.baseFrequencyEdit()->setText(text);
    view.baseFrequencyChanged();
}

class SpectrumGraphView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sample = harmonicSample(4);
        view = std::make_unique<ZeSpectrumGraphView>(sample, 0);
        setBase(*view, "100");
        path = dir.path() + "/reduced.sssamp";
    }
    void TearDown() override
    {
        // The view goes first, while the sample it shows still exists.
        view.reset();
        sample->release();
    }

    ZeSpectrumSample *sample = nullptr;
    std::unique_ptr<ZeSpectrumGraphView> view;
    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST(SpectrumGraphViewStart, StartsAt110HzAndKeepsItsLimits)
{
    ZeSpectrumGraphView view;
    // 110 * 200 and 100 * 220 below both give 22000: the harmonic count follows from the base
    // frequency and that upper end.
    EXPECT_EQ(view.baseFrequency(), 110.0);
    EXPECT_EQ(view.harmonicCount(), 200);
    EXPECT_EQ(view.harmonicCountLabel()->text(), "---");
    // Text that is no number, or a number out of range, leaves the former base in place.
    for (const char *ignored : {"4", "16000", "abc", "", "nan"}) {
        setBase(view, ignored);
        EXPECT_EQ(view.baseFrequency(), 110.0) << ignored;
    }
    setBase(view, "100");
    EXPECT_EQ(view.harmonicCount(), 220);
    // Thousands as the window's language writes them.
    {
        const WindowLanguage english(QLocale::English);
        setBase(view, "1,000");
        EXPECT_EQ(view.baseFrequency(), 1000.0);
        // A comma that cannot separate thousands is read as a decimal point, even in English.
        setBase(view, "12,5");
        EXPECT_EQ(view.baseFrequency(), 12.5);
    }
    {
        const WindowLanguage german(QLocale::German);
        setBase(view, "1.500");
        EXPECT_EQ(view.baseFrequency(), 1500.0);
    }
    setBase(view, "100");

    // The handlers take whole numbers and clamp the result: Q stays within 0.001 and 0.5, and the
    // zoom never reaches 0.
    view.filterQChanged(0);
    EXPECT_EQ(view.filterQ(), 0.001);
    view.filterQChanged(10000);
    EXPECT_EQ(view.filterQ(), 0.5);
    view.yZoomChanged(0);
    EXPECT_EQ(view.yZoom(), 0.00001);
    view.frequencyOffsetChanged(5000);
    // 5000 of 10000 is half of 22000.
    EXPECT_DOUBLE_EQ(view.frequencyOffset(), 11000.0);
    view.filterChanged(1);
    EXPECT_TRUE(view.isFilterEnabled());
    // Nothing to export without a sample, and no dialog is asked for.
    ulmitest::ScriptedFileChooser chooser({"/nonexistent/x.sssamp"});
    // With a sample loaded, 4 would be an acceptable count, so here the missing sample is what
    // refuses the export.
    view.partialCountEdit()->setText("4");
    EXPECT_FALSE(view.exportSample());
    EXPECT_TRUE(chooser.requests.isEmpty());
    view.resize(300, 200);
    kittest::grabImage(&view);
}

TEST_F(SpectrumGraphView, SumsEveryHarmonicOverTheFrames)
{
    EXPECT_EQ(view->harmonicCount(), 220);
    for (int h = 1; h <= 8; ++h)
        EXPECT_NEAR(view->harmonicSum(h), 4 * h / 10.0, 1e-5) << h;
    EXPECT_EQ(view->harmonicSum(0), 0.0f);
    EXPECT_EQ(view->harmonicSum(9), 0.0f);
    EXPECT_NEAR(view->maxSum(), 3.2, 1e-5);
    // Threshold 0.5^8 of the largest: the eight harmonics pass, silence not.
    EXPECT_EQ(view->harmonicCountLabel()->text(), "8");
    view->filterThresholdChanged(0);
    // At threshold 0 silent harmonics pass as well, so the label goes far beyond the 8 that sound.
    EXPECT_EQ(view->harmonicCountLabel()->text(), "2050");
    view->filterThresholdChanged(9000); // 0.9^8 = 0.43: 2.4, 2.8, 3.2 and 1.6 (= 0.5) of 3.2
    // The limit is 0.43 * 3.2 = 1.38: harmonics 4 to 8, with sums from 1.6 to 3.2, pass, and
    // harmonic 3 with 1.2 does not.
    EXPECT_EQ(view->harmonicCountLabel()->text(), "5");
    // 0.9^9 = 0.387: partials of 0.4 and more count from the next recount on.
    view->amplitudeThresholdChanged(9000);
    // Changing Q brings about the recount that applies the new amplitude threshold. Harmonic 3 has
    // 0.3 in each frame and drops out; harmonic 4 has 0.4 and keeps 4 * 0.4 = 1.6.
    view->filterQChanged(5000);
    EXPECT_NEAR(view->harmonicSum(3), 0.0, 1e-6);
    EXPECT_NEAR(view->harmonicSum(4), 1.6, 1e-5);
    view->amplitudeThresholdChanged(0);
    view->resize(400, 300);
    view->filterChanged(1);
    kittest::grabImage(view.get());
}

TEST_F(SpectrumGraphView, ExportsTheStrongestHarmonicsAsASampleThatLoads)
{
    // Chosen by their sums but returned in rising order of harmonic, which is also the order of
    // the partials in the exported file.
    EXPECT_EQ(view->selectHarmonics(3), QVector<int>({6, 7, 8}));
    // Below one, above the upper limit, or more than the 8 harmonics that sound: each is refused
    // before the user is asked for a file name.
    for (int k : {0, 2051, 9, -1}) {
        view->partialCountEdit()->setText(QString::number(k));
        ulmitest::ScriptedFileChooser chooser({path});
        EXPECT_FALSE(view->exportSample()) << k;
        EXPECT_TRUE(chooser.requests.isEmpty()) << k;
    }
    EXPECT_FALSE(QFile::exists(path));

    view->partialCountEdit()->setText("3");
    ulmitest::ScriptedFileChooser chooser({path});
    ulmitest::ScriptedProgress progress;
    ASSERT_TRUE(view->exportSample());
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests[0].title, "Save Spectrum Sample");
    EXPECT_EQ(chooser.requests[0].filter, "*.sssamp");
    ASSERT_EQ(progress.dialogs.size(), 1);
    EXPECT_EQ(progress.dialogs[0].label, "exporting...");
    EXPECT_EQ(progress.dialogs[0].cancelText, "Abort");
    // One progress step per frame, not per channel or partial.
    EXPECT_EQ(progress.dialogs[0].maximum, 4);

    ZeSpectrumSample loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(loaded.channelCount(), 2);
    EXPECT_EQ(loaded.frameCount(), 4);
    EXPECT_EQ(loaded.partialCount(), 3);
    EXPECT_EQ(loaded.baseFrequency(), 100.0);
    // The peak is the largest sum over the frames, 4 * 0.8, not the largest single amplitude.
    EXPECT_NEAR(loaded.peak(), 3.2, 1e-5);
    // A header of 1024 bytes, then two floats for each partial: 1024 + 192 = 1216.
    EXPECT_EQ(QFile(path).size(), 1024 + 4 * 2 * 3 * 8);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 4; ++f)
            for (int j = 0; j < 3; ++j) {
                const ZeSpectrum::Partial *p = loaded.frame(c, f)->partialAt(j);
                // Partial j is harmonic 6 + j. Both channels are exported although the view shows
                // channel 0, and channel 1 keeps its half amplitudes.
                EXPECT_NEAR(p->amplitude, (6 + j) / 10.0 / (c + 1), 1e-6);
                EXPECT_FLOAT_EQ(p->frequency, float(100 * (6 + j)));
            }
}

TEST_F(SpectrumGraphView, ExportNeverWritesThroughALink)
{
    view->partialCountEdit()->setText("3");
    ulmitest::ScriptedProgress progress;
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        // Each kind gets file names of its own, so what one round leaves behind cannot decide the
        // next.
        const QString file = dir.path() + QString("/linked%1.sssamp").arg(++row);
        const ulmitest::PlantedLink link =
            ulmitest::plantLink(kind, file, dir.path() + QString("/outside%1").arg(row));
        SCOPED_TRACE(link.name());
        ulmitest::ScriptedFileChooser chooser({file});
        bool exported = true;
        {
            // Opening a FIFO for writing blocks until a reader comes, so the watch tells an export
            // that waited from one that refused at once.
            ulmitest::FifoWatch watch(link.target);
            exported = view->exportSample();
            EXPECT_FALSE(watch.fired()) << "the export waited on the FIFO";
        }
        EXPECT_FALSE(exported);
        EXPECT_FALSE(view->exportError().isEmpty()) << "a refused export says why";
        EXPECT_TRUE(ulmitest::leftAlone(link));
    }
    ulmitest::ScriptedFileChooser chooser({path});
    // An ordinary path still works after the refusals, and success clears the error they left.
    ASSERT_TRUE(view->exportSample());
    EXPECT_TRUE(view->exportError().isEmpty());
}

TEST_F(SpectrumGraphView, ACancelledExportKeepsTheFramesWrittenAndLoads)
{
    view->partialCountEdit()->setText("2");
    {
        ulmitest::ScriptedFileChooser chooser({path});
        ulmitest::ScriptedProgress progress;
        progress.cancelAfter("exporting...", 3);
        // Cancelling at step 3 still counts as success, because two whole frames were written. The
        // header must then state 2 frames instead of the sample's 4, or the file would not load.
        ASSERT_TRUE(view->exportSample());
    }
    ZeSpectrumSample loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(loaded.channelCount(), 2);
    EXPECT_EQ(loaded.frameCount(), 2);
    EXPECT_EQ(QFile(path).size(), 1024 + 2 * 2 * 2 * 8);

    // Cancelled before the first frame: nothing to load, and the file
    // already there stays as it was.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    {
        ulmitest::ScriptedFileChooser chooser({path});
        ulmitest::ScriptedProgress progress;
        progress.cancelAfter("exporting...", 0);
        EXPECT_FALSE(view->exportSample());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(SpectrumGraphView, AnExportCutShortKeepsTheOldFile)
{
    const QByteArray old = "the user's sample";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    view->partialCountEdit()->setText("3");
    ulmitest::ScriptedProgress progress;
    ulmitest::ScriptedFileChooser chooser({path});
    {
        // 1024 + 4 * 2 * 3 * 8 bytes: room for the header, not the frames.
        FileSizeLimit limit(1100);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(view->exportSample());
    }
    EXPECT_FALSE(view->exportError().isEmpty()) << "a failed export says why";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    // Hidden files are listed too, so a temporary file left beside the sample would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"reduced.sssamp"});
}

TEST_F(SpectrumGraphView, TheSampleGoingAwayMidExportEndsIt)
{
    view->partialCountEdit()->setText("2");
    ulmitest::ScriptedFileChooser chooser({path});
    ulmitest::ScriptedProgress progress;
    ZeSpectrumSample *doomed = sample;
    // The fixture's pointer moves to a fresh sample because the callback releases the first one;
    // otherwise TearDown would release it a second time.
    sample = harmonicSample(1); // what TearDown releases
    progress.onStep = [&](const QString &, int value) {
        // Clearing the pointer makes the release happen once, even if step 1 is reported again.
        if (value == 1 && doomed) {
            doomed->release();
            doomed = nullptr;
        }
    };
    // Losing the sample ends the export as a cancel does: the one frame already written is kept
    // and loads, and the view's pointer is null afterwards.
    EXPECT_TRUE(view->exportSample());
    EXPECT_EQ(view->sample(), nullptr);
    ZeSpectrumSample loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(loaded.frameCount(), 1);
}

namespace {
// Takes the place of the sync and reports its failure as a returned error number, from which the
// export words its message.
int failExportSync(int)
{
    return EIO;
}
} // namespace

TEST_F(SpectrumGraphView, AnExportWhoseSyncFailsKeepsTheOldFileAndSaysWhy)
{
    const QByteArray old = "the user's sample";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    view->partialCountEdit()->setText("3");
    ulmitest::ScriptedProgress progress;
    ulmitest::ScriptedFileChooser chooser({path});
    setSyncHook(failExportSync);
    EXPECT_FALSE(view->exportSample());
    // The hook is not tied to this view, so it is removed before anything else can write. The
    // check above is an EXPECT because a failing ASSERT would return with the hook still set.
    setSyncHook(nullptr);
    EXPECT_EQ(view->exportError().toStdString(), "the disk reported an input/output error");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"reduced.sssamp"});
}
