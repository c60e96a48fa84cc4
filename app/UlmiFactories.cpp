/*
 * Builds node objects from names and keeps the list of names offered for that. The two preset
 * names are handled first, then the audio graph's own factory is asked, and last a table of
 * processes that answers to display and class names alike. installApplicationFactory hands this
 * chain to setNodeFactory. The offered list is empty until registerProcessNames has run.
 */
#include "app/UlmiFactories.h"

#include <functional>

#include "app/UlmiSynthPreset.h"
#include "app/UlmiSynthPresets.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeNoiseGenerator.h"
#include "spectral/ZeSpectrumFilter.h"
#include "spectral/ZeSpectrumListener.h"
#include "spectral/ZeSpectrumMod.h"
#include "spectral/ZeSpectrumPitcher.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumRenderer.h"
#include "spectral/ZeSpectrumTool.h"

namespace {

QStringList &names()
{
    static QStringList list;
    return list;
}

// Made on first use and empty until setSynthPresetFactory assigns it; createApplicationNode builds
// the real classes while it is empty.
ZeNodeFactory &presetFactory()
{
    static ZeNodeFactory factory;
    return factory;
}

struct ProcessRow
{
    const char *displayName;
    const char *className;
    ZeAudioProcess *(*create)();
};

// The first row that matches wins, so names must differ across rows. A new row can be built at
// once, but is offered only if registerProcessNames names it too. The lambdas capture nothing,
// which lets them convert to plain function pointers.
const ProcessRow kProcesses[] = {
    {"Gain", "ZeGainProcess", []() -> ZeAudioProcess * { return new ZeGainProcess; }},
    {"Gain Vu", "ZeGainVu", []() -> ZeAudioProcess * { return new ZeGainVu; }},
    {"S / Renderer", "ZeSpectrumRenderer", []() -> ZeAudioProcess * { return new ZeSpectrumRenderer(nullptr); }},
    {"S / Player", "ZeSpectrumPlayer", []() -> ZeAudioProcess * { return new ZeSpectrumPlayer(nullptr, 220.0); }},
    {"S / Modulator", "ZeSpectrumMod", []() -> ZeAudioProcess * { return new ZeSpectrumMod; }},
    {"S / Filter", "ZeSpectrumFilter", []() -> ZeAudioProcess * { return new ZeSpectrumFilter; }},
    {"S / Pitcher", "ZeSpectrumPitcher", []() -> ZeAudioProcess * { return new ZeSpectrumPitcher; }},
    {"S / Tool", "ZeSpectrumTool", []() -> ZeAudioProcess * { return new ZeSpectrumTool; }},
    {"S / Listener", "ZeSpectrumListener", []() -> ZeAudioProcess * { return new ZeSpectrumListener; }},
};

} // namespace

ZeNode *createApplicationNode(const QString &className)
{
    if (className == QLatin1String("UlmiSynthPreset") || className == QLatin1String("UlmiSynthPresets")) {
        // An override's answer is final: a null from it is returned and the real class is not
        // tried.
        const ZeNodeFactory &presets = presetFactory();
        if (presets) // a test's stand-in
            return presets(className);
        if (className == QLatin1String("UlmiSynthPreset"))
            return new UlmiSynthPreset;
        return new UlmiSynthPresets;
    }
    if (ZeNode *node = createAudioGraphNode(className))
        return node;
    return createAudioProcess(className);
}

ZeAudioProcess *createAudioProcess(const QString &name)
{
    for (const ProcessRow &row : kProcesses) {
        if (name != QLatin1String(row.displayName) && name != QLatin1String(row.className))
            continue;
        ZeAudioProcess *process = row.create();
        process->setName(name);
        return process;
    }
    return nullptr;
}

void registerProcessNames()
{
    QStringList &list = names();
    // Cleared first, so a second call does not double the entries.
    list.clear();
    list << QStringLiteral("Gain") << QStringLiteral("S / Renderer") << QStringLiteral("S / Player")
         << QStringLiteral("S / Modulator") << QStringLiteral("S / Filter") << QStringLiteral("S / Pitcher")
         << QStringLiteral("S / Tool") << QStringLiteral("S / Listener");
}

QStringList processNames()
{
    return names();
}

void installApplicationFactory()
{
    setNodeFactory(&createApplicationNode);
}

void setSynthPresetFactory(ZeNodeFactory factory)
{
    presetFactory() = std::move(factory);
}
