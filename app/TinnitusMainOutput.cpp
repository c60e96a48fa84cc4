#include "app/TinnitusMainOutput.h"

#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "core/ZeSettings.h"

namespace {
const QString kMainOutputKey = QStringLiteral("audio/mainOutput");
}

void applyMainOutput(const QString &name)
{
    const QString stored = ZeSettings().value(kMainOutputKey).toString();
    const QString output = name.isEmpty() ? stored : name;
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    if (output.isEmpty() || !mixer || !ZeAudioSys::instance())
        return;
    mixer->setOutputDevice(output);
    // Kept even when the output could not be opened now: it may come back.
    // A choice the user made that cannot be kept is told (the store's save
    // reports it); the stored name taken again is not written again.
    if (output != stored) {
        ZeSettings settings;
        settings.setValue(kMainOutputKey, output);
        settings.save();
    }
}
