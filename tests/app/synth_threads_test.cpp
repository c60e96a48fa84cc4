// The GUI thread switches presets and moves the target while a driver
// thread renders the synthesiser: nothing may be read freed or half changed
// (the sanitizer builds report it if so), and rendering goes on afterwards.
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/UlmiSynth.h"
#include "app/support/SynthFixtures.h"
#include "audio/support/FakeAudioSystem.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSamplePool.h"

// Builds a synthesiser over two freshly written tones and runs its process() from the fake
// backend's render callback. A second thread drives that callback without pause while this one
// makes 150 rounds of changes. Both threads use the synthesiser and share two atomics, a count of
// sounding cycles and a stop flag.
TEST(SynthThreads, PresetsChangeWhileCyclesRun)
{
    FakeAudioSystem audio([](FakeAudioBackend *backend) {
        configureWorkingFake(backend);
        backend->setRate(44100.0);
    });
    audio.sys->setBlockSize(512);
    ZeSpectrumSamplePool pool;
    const QString root = synthtest::freshFolder("threads");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Strings.wav", 220.0, {0.5, 0.2}, 0.5));
    ASSERT_TRUE(synthtest::writeHarmonicTone(tones + "/Tuba.wav", 220.0, {0.2, 0.5, 0.1}, 0.5));
    UlmiSynth synth(tones, root + "/presets.xml");
    synth.setBinCount(1024);
    synth.valueById(UlmiSynth::StartId)->setValue(1.0);

    std::atomic<long> sounding{0};
    audio.backend->render = [&] {
        audio.sys->tick();
        if (synth.process())
            sounding.fetch_add(1, std::memory_order_relaxed);
    };
    std::atomic<bool> stop{false};
    // Keep ASSERT macros out from here to the join: one would return with the thread still
    // joinable, and its destructor would call std::terminate.
    std::thread driver([&] {
        while (!stop.load())
            audio.backend->processOnce();
    });

    const char *names[] = {"Strings", "Synth", "Tuba"};
    for (int i = 0; i < 150; ++i) {
        synth.selectPresetByName(names[i % 3]);
        // Stays within 600 to 12499: round 13 gives 12701 % 11900 = 801, so 1401.
        synth.valueById(UlmiSynth::FrequencyId)->setValue(600.0 + (i * 977) % 11900);
        synth.valueById(UlmiSynth::BoostId)->setValue((i % 5) * 0.25);
        synth.valueById(UlmiSynth::ModAmountId)->setValue((i % 4) * 0.3);
        // Rounds 49, 99 and 149 set 512, 1024 and 512 bins.
        if (i % 50 == 49)
            synth.setBinCount(i % 100 == 49 ? 512 : 1024);
    }
    // Read after the last change, so cycles counted during the loop cannot satisfy the final
    // check.
    const long seen = sounding.load();
    for (int spin = 0; spin < 10000 && sounding.load() == seen; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    driver.join();
    // Cleared only after the join, as the driver calls it until then.
    audio.backend->render = nullptr;
    EXPECT_GT(sounding.load(), seen);
    QString why;
    EXPECT_TRUE(synthtest::amplitudesSane(synth, &why)) << qPrintable(why);
}
