#pragma once

#include <QList>

#include "audio/ZeAudioProcess.h"

// Runs every port-0 source of node for this cycle and hands each one that
// produces spectra to fn. The copy of the list is held const: iterating a
// non-const temporary would detach it, an allocation on the audio thread.
template <typename Fn>
void pullSpectrumSources(const ZeAudioProcess &node, Fn &&fn)
{
    const QList<ZeAudioProcess *> sources = node.sources(0);
    for (ZeAudioProcess *source : sources) {
        if (!source)
            continue;
        source->process();
        if (source->producesSpectrum())
            fn(source);
    }
}
