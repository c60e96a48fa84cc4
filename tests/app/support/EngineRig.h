#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/host/ZeAsioHost.h"

class TinnitusProcess;
class ZeSingleApplication;

// The single application as the program makes it, over these drivers, with
// its modules started. The name, with the process id added, keeps each test
// program an instance of its own.
std::unique_ptr<ZeSingleApplication> makeProgramApplication(const QString &name,
                                                            std::vector<ZeAsioDriverEntry> drivers);

// The settings a window test starts from: no stored audio or process
// settings, "Silent Output" as the driver, the given language.
void resetProgramSettings(const QString &language);

// Runs the whole program as main() does, in this process, and gives back
// its exit code; the working folder it changes is put back.
int runProgramMain();
// The same for a test that drives the program from timers of its own: a
// run past guardMs fails the test and is closed, and the drivers and
// modules the test put in are taken out again afterwards.
int runGuardedProgramMain(int guardMs = 60000);

// The program's engine over the real driver host: the single application
// builds the modules with one built-in driver, "Silent Output" for cycles or
// "Wave File Output" writing float WAV files into a folder in real time.
class EngineRig
{
public:
    enum Driver { Silent, WaveFile };
    EngineRig(Driver driver, const QString &waveFolder = QString(), double maxSeconds = 3.0);
    ~EngineRig();

    bool isOpen() const;
    ZeAudioSys *audioSystem() const { return ZeAudioSys::instance(); }
    // Shuts the modules down (the wave file is complete afterwards).
    void shutdown();

private:
    std::unique_ptr<ZeSingleApplication> m_app;
    ZeAudioBackendFactory m_factory = nullptr;
    ZeAudioDeviceHooks m_hooks;
};

// Polls the condition, handling events, until it holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs);
// Waits until the driver has run `cycles` more buffer switches.
bool waitForCycles(ZeAudioSys *sys, int cycles, int timeoutMs = 60000);

struct WaveData
{
    int rate = 0;
    int channels = 0;
    std::vector<std::vector<float>> channel; // de-interleaved
};
// The only WAV file in the folder, read with libsndfile.
bool readOnlyWave(const QString &folder, WaveData &out, std::string &error);
// Builds a tinnitus process and sets it up inside one change bracket, so the
// sound starts as set; records `seconds` of it through the rig's wave-file
// driver, shuts the rig down and reads the file back. False (with a test
// failure) when the file is not full or not stereo.
bool recordTinnitus(EngineRig &rig, const QString &waveFolder, double seconds,
                    const std::function<void(TinnitusProcess *)> &setup, WaveData &wave);
// Any audio file libsndfile reads, as floats.
bool readWave(const QString &path, WaveData &out, std::string &error);
// Writes a stereo float WAV file with libsndfile.
bool writeWave(const QString &path, int rate, const std::vector<float> &left, const std::vector<float> &right);

// The first sample whose magnitude exceeds the threshold, or size().
size_t firstSound(const std::vector<float> &x, float threshold = 1e-7f);

// Mean power spectrum (Welch, Hann window, 50 % overlap) of x: power per
// bin of an FFT of size n, scaled so that a sinusoid of peak A on a bin
// centre shows A^2 / 2 summed over its bins. Plain test code.
std::vector<double> powerSpectrum(const std::vector<float> &x, size_t n);
// Amplitude of every bin of one rectangular DFT of x (size a power of two).
std::vector<double> amplitudeSpectrum(const std::vector<float> &x);

// "<key> <value>" lines of a file in tests/data.
std::map<std::string, double> readFigures(const QString &fileName);

// 10 log10 of a power ratio.
double powerDb(double ratio);
