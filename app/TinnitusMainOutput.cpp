#include "app/TinnitusMainOutput.h"

#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "core/ZeSettings.h"

namespace {
const QString kMainOutputKey = QStringLiteral("audio/mainOutput");
}

void applyMainOutput(const QString &name)
{
    QString output = name;
    if (output.isEmpty())
        output = ZeSettings().value(kMainOutputKey).toString();
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    if (output.isEmpty() || !mixer || !ZeAudioSys::instance())
        return;
    mixer->setOutputDevice(output);
    // Kept even when the output could not be opened now: it may come back.
    ZeSettings().setValue(kMainOutputKey, output);
}
