// The GUI thread changes a player's sample and reads its properties while
// a driver thread renders it: nothing may be read freed or half swapped
// (the sanitizer builds report it if so).
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "audio/support/FakeAudioSystem.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/SampleFiles.h"

namespace {
// Fills the file with identical partials. Their frequency must stay above zero, because the render
// callback counts a frame only when its last partial has one.
QString writeSample(const QString &path, int partials, int frames)
{
    samplefiles::Header h;
    h.partials = partials;
    h.frames = frames;
    h.frameTime = 0.005;
    std::vector<samplefiles::Partial> body(size_t(partials * frames), {0.2f, 300.0f});
    samplefiles::writeFile(path, samplefiles::sampleFile(h, body));
    return path;
}
} // namespace

TEST(SpectrumPlayerThreads, SamplesChangeWhileCyclesRun)
{
    FakeAudioSystem audio([](FakeAudioBackend *backend) {
        configureWorkingFake(backend);
        backend->setRate(44100.0);
    });
    audio.sys->setBlockSize(256);
    QTemporaryDir dir;
    const QString a = writeSample(dir.path() + "/a.sssamp", 16, 40);
    const QString b = writeSample(dir.path() + "/b.sssamp", 16, 90);
    const QString c = writeSample(dir.path() + "/c.sssamp", 48, 20);
    ZeSpectrumSamplePool pool;
    // The pool is declared before the player and so is destroyed after it.
    ZeSpectrumPlayer player(pool.getSample(a, 110.0, 16));
    // The samples have only 40, 90 and 20 frames; looping keeps the player going through the whole
    // run.
    player.valueById(ZeSpectrumPlayer::LoopActiveId)->setValue(1.0);

    std::atomic<long> frames{0};
    // Runs on the driver thread through processOnce(). It is set before that thread starts and
    // cleared after the join, so it never changes during a call.
    audio.backend->render = [&] {
        audio.sys->tick();
        player.process();
        // Reading the last partial touches the far end of the frame, where a count and data from
        // two different samples would show.
        for (int ch = 0; ch < 2; ++ch)
            if (const ZeSpectrum *s = player.currentSpectrum(ch))
                if (s->count() > 0 && s->partialAt(s->count() - 1)->frequency > 0.0f)
                    frames.fetch_add(1, std::memory_order_relaxed);
        // Frame 30 lies within a and b but past the end of c, which has 20.
        player.outputSpectrum(0, 30);
    };
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop.load())
            audio.backend->processOnce();
    });

    QDomDocument doc;
    QDomElement node = doc.createElement("node");
    QDomElement props = doc.createElement("properties");
    props.setAttribute("numPartials", 16);
    props.setAttribute("baseFrequency", 110);
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 99) {
            player.setSample(pool.getSample(c, 110.0, 48)); // other frame sizes
        } else if (i % 2) {
            player.setSample(pool.getSample(i % 4 == 1 ? a : b, 110.0, 16));
        } else {
            // Even rounds change the sample through the properties, odd ones through setSample():
            // i = 0 to 3 gives b, a, a, b.
            props.setAttribute("sample", i % 4 ? a : b);
            player.readProperties(node, props);
        }
        player.restart();
        player.noteOn(110.0 + i % 50, 1.0, 0);
        if (i % 10 == 0)
            player.pitchBend(0.1);
    }
    // Whatever the GUI did last, the driver keeps handing out frames.
    const long seen = frames.load();
    for (int spin = 0; spin < 10000 && frames.load() == seen; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    driver.join();
    audio.backend->render = nullptr;
    EXPECT_GT(frames.load(), seen);
    player.setSample(nullptr);
    // Once the player lets go of its last sample, the pool must list none.
    EXPECT_TRUE(pool.samples().isEmpty());
}
