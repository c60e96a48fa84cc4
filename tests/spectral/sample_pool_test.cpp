// The sample pool: sharing by exact path, loading or analysing by suffix,
// the chooser and its folder setting, and requests that arrive while an
// analysis keeps the event loop running.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include "core/ZeSettings.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/SampleFiles.h"
#include "support/dialog_fakes.h"

namespace {

// One temporary folder, one scripted progress and one pool serve each test. Members are destroyed
// in reverse order of declaration, so a pool still held goes first, while the progress script and
// the files it may refer to still exist.
class SamplePoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder setting outlives a pool, so a value left by an earlier run would give the
        // chooser a start folder where ChooserAndItsFolder expects none. It is removed before the
        // pool is built.
        ZeSettings().remove("samples/path");
        pool = std::make_unique<ZeSpectrumSamplePool>();
    }

    QString path(const QString &name) const { return dir.path() + "/" + name; }

    // Writes a mono 110 Hz sine of peak 0.5. The default length is 0.2 x 44100 = 8820 frames,
    // enough for an analysis to report several progress steps.
    QString wave(const QString &name, double seconds = 0.2)
    {
        const QString p = path(name);
        samplefiles::writeFloatWave(p, 44100, 1, int64_t(seconds * 44100), [](int64_t n, int) {
            return float(0.5 * std::sin(2.0 * M_PI * 110.0 * double(n) / 44100.0));
        });
        return p;
    }

    // Writes eight identical partials under a default header. The tests read such a file back as a
    // sample with a partialCount() of 4, whatever count they ask for.
    QString sampleFile(const QString &name)
    {
        const QString p = path(name);
        samplefiles::Header h;
        samplefiles::writeFile(p, samplefiles::sampleFile(h, std::vector<samplefiles::Partial>(8, {0.1f, 100.f})));
        return p;
    }

    QTemporaryDir dir;
    ulmitest::ScriptedProgress progress;
    std::unique_ptr<ZeSpectrumSamplePool> pool;
};

// Importing a wave opens one "Reading..." dialog and loading a sample file opens none, so this
// count tells how many analyses have run.
int readingDialogs(const ulmitest::ScriptedProgress &p)
{
    int n = 0;
    for (const auto &d : p.dialogs)
        n += d.label == "Reading..." ? 1 : 0;
    return n;
}

} // namespace

TEST_F(SamplePoolTest, OnePoolPublished)
{
    EXPECT_EQ(ZeSpectrumSamplePool::instance(), pool.get());
    pool.reset();
    // The destructor must withdraw the published pointer, or later callers of instance() would
    // reach a freed pool.
    EXPECT_EQ(ZeSpectrumSamplePool::instance(), nullptr);
}

TEST_F(SamplePoolTest, SamePathSharesOneSample)
{
    const QString file = sampleFile("a.sssamp");
    ZeSpectrumSample *a = pool->getSample(file, 110.0, 64);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->useCount(), 1);
    // Only the path counts: another partial count gets the same sample.
    ZeSpectrumSample *b = pool->getSample(file, 220.0, 12, 0.001);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->useCount(), 2);
    EXPECT_EQ(a->partialCount(), 4);
    EXPECT_EQ(pool->samples().size(), 1);

    bool deleted = false;
    QObject::connect(a, &QObject::destroyed, [&] { deleted = true; });
    // Each release gives back one use. With two uses the first leaves the sample in the pool, and
    // the second removes and deletes it at once, without waiting for the event loop.
    pool->releaseSample(b);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(pool->samples().size(), 1);
    pool->releaseSample(a);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(pool->samples().isEmpty());
    pool->releaseSample(nullptr);
}

TEST_F(SamplePoolTest, SuffixChoosesImportOrLoad)
{
    // The suffix is in capitals, so the choice between import and load must ignore case.
    const QString upper = wave("TONE.WAV");
    ZeSpectrumSample *imported = pool->getSample(upper, 110.0, 16);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->partialCount(), 16);
    EXPECT_EQ(readingDialogs(progress), 1);

    ZeSpectrumSample *loaded = pool->getSample(sampleFile("b.sssamp"), 110.0, 16);
    ASSERT_NE(loaded, nullptr);
    // A loaded file keeps its own 4 partials although 16 were asked for, while the imported wave
    // got the 16. The dialog count stays at 1 because loading analyses nothing.
    EXPECT_EQ(loaded->partialCount(), 4);
    EXPECT_EQ(readingDialogs(progress), 1);

    // A wave file under another suffix goes to the loader, which refuses it.
    QFile::copy(upper, path("tone.pvx"));
    EXPECT_EQ(pool->getSample(path("tone.pvx"), 110.0, 16), nullptr);
    EXPECT_EQ(pool->getSample(path("missing.wav"), 110.0, 16), nullptr);
    // The two failed requests leave no entry behind, so just the imported and the loaded sample
    // are counted.
    EXPECT_EQ(pool->samples().size(), 2);
    pool->releaseSample(imported);
    pool->releaseSample(loaded);
}

TEST_F(SamplePoolTest, PathsDifferingInCaseAreDifferentKeys)
{
    const QString lower = sampleFile("case.sssamp");
    // On a file system that ignores case the copy is refused because the target exists, but both
    // paths still open. The test then holds too, since the pool compares the strings.
    QFile::copy(lower, path("CASE.sssamp"));
    ZeSpectrumSample *a = pool->getSample(lower, 110.0, 64);
    ZeSpectrumSample *b = pool->getSample(path("CASE.sssamp"), 110.0, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    pool->releaseSample(a);
    pool->releaseSample(b);
}

TEST_F(SamplePoolTest, ChooserAndItsFolder)
{
    const QString file = sampleFile("chosen.sssamp");
    {
        ulmitest::ScriptedFileChooser chooser; // cancelled
        EXPECT_EQ(pool->selectSample(110.0, 64), nullptr);
        ASSERT_EQ(chooser.requests.size(), 1);
        EXPECT_EQ(chooser.requests[0].kind, ZeFileDialogKind::OpenFile);
        EXPECT_EQ(chooser.requests[0].title, "Select Spectrum File");
        EXPECT_EQ(chooser.requests[0].filter, "*.sssamp *.pvx *.wav");
        EXPECT_TRUE(chooser.requests[0].folder.isEmpty());
        EXPECT_TRUE(pool->samplesPath().isEmpty());
    }
    ZeSpectrumSample *s = nullptr;
    {
        ulmitest::ScriptedFileChooser chooser({file});
        s = pool->selectSample(110.0, 64);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name(), file);
        // Choosing a file stores its folder, whereas the cancelled chooser above left the setting
        // empty.
        EXPECT_EQ(pool->samplesPath(), dir.path());
    }
    pool->releaseSample(s);
    pool.reset();
    EXPECT_EQ(ZeSettings().value("samples/path").toString(), dir.path());

    // A second pool finds the folder through the settings, as the first one is already gone. This
    // chooser is cancelled too, so there is no sample to release.
    ZeSpectrumSamplePool again;
    ulmitest::ScriptedFileChooser chooser;
    again.selectSample(110.0, 64);
    EXPECT_EQ(chooser.requests.value(0).folder, dir.path());
}

TEST_F(SamplePoolTest, SecondRequestDuringAnalysisIsNotAnalysedAgain)
{
    const QString file = wave("slow.wav");
    int nested = 0;
    // A marker that is never dereferenced. Finding null afterwards proves that the nested request
    // ran and was refused, which a null start value could not show.
    ZeSpectrumSample *inner = reinterpret_cast<ZeSpectrumSample *>(1);
    progress.onStep = [&](const QString &label, int) {
        // The counter equals 3 once, on the fourth reading step, so the nested request is made in
        // the middle of the analysis and is not repeated.
        if (label == "Reading..." && nested++ == 3)
            inner = pool->getSample(file, 110.0, 64);
    };
    ZeSpectrumSample *outer = pool->getSample(file, 110.0, 64);
    progress.onStep = nullptr;
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(readingDialogs(progress), 1);
    // The refused request must not add a use, or the releases below would leave the sample alive.
    EXPECT_EQ(outer->useCount(), 1);
    // Once the analysis is done, the path is shared as usual.
    EXPECT_EQ(pool->getSample(file, 110.0, 64), outer);
    // Two releases match the two successful requests, the outer one and the shared one after it.
    pool->releaseSample(outer);
    pool->releaseSample(outer);
}

TEST_F(SamplePoolTest, PoolDeletedDuringAnalysis)
{
    const QString file = wave("gone.wav");
    // The fixture gives up ownership because the callback deletes the pool. Otherwise the
    // unique_ptr would delete it a second time.
    ZeSpectrumSamplePool *raw = pool.release();
    bool done = false;
    progress.onStep = [&](const QString &label, int) {
        if (label == "Reading..." && !done) {
            // Set before the delete, so that a further progress step cannot delete the pool again.
            done = true;
            delete raw; // a window closed while events ran
        }
    };
    EXPECT_EQ(raw->getSample(file, 110.0, 64), nullptr);
    progress.onStep = nullptr;
    EXPECT_TRUE(done);
    EXPECT_EQ(ZeSpectrumSamplePool::instance(), nullptr);
}

TEST_F(SamplePoolTest, DestructionTakesTheSamplesWithIt)
{
    ZeSpectrumSample *held = pool->getSample(sampleFile("held.sssamp"), 110.0, 64);
    ASSERT_NE(held, nullptr);
    // With this reference the sample has two uses. Destroying the pool deletes it all the same, so
    // holders have to listen for aboutToBeDeleted and drop their pointers.
    held->addRef();
    bool warned = false;
    QObject::connect(held, &ZeSpectrumSample::aboutToBeDeleted, [&] { warned = true; });
    QPointer<ZeSpectrumSample> guard(held);
    pool.reset();
    EXPECT_TRUE(warned);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(SamplePoolTest, SamplesDeletedWhileTheyWork)
{
    // The pool goes while a sample it holds is analysed again, saved or
    // normalised: the work stops without touching the deleted sample.
    struct Case { QString label; std::function<bool(ZeSpectrumSample *)> work; };
    const Case cases[] = {
        {"Reading...", [](ZeSpectrumSample *s) { return s->reanalyse(220.0, 8); }},
        {"Exporting...", [this](ZeSpectrumSample *s) { return s->save(path("out.sssamp")); }},
        {"Normalizing...", [](ZeSpectrumSample *s) { return s->normalize(); }},
    };
    for (const Case &c : cases) {
        auto owner = std::make_unique<ZeSpectrumSamplePool>();
        ZeSpectrumSample *s = owner->getSample(wave("work.wav"), 110.0, 16);
        ASSERT_NE(s, nullptr);
        if (c.label == "Normalizing...")
            s->frame(0, 3)->partialAt(1)->amplitude = 5.0f; // something to scale
        bool deleted = false;
        // Installed after getSample(), whose own import also shows "Reading..." and would
        // otherwise delete the pool before the work under test begins.
        progress.onStep = [&](const QString &label, int) {
            if (label == c.label && !deleted) {
                deleted = true;
                owner.reset();
            }
        };
        EXPECT_FALSE(c.work(s)) << c.label.toStdString();
        progress.onStep = nullptr;
        EXPECT_TRUE(deleted) << c.label.toStdString();
        // An interrupted save must leave no partly written file behind.
        EXPECT_FALSE(QFile::exists(path("out.sssamp")));
    }
}
