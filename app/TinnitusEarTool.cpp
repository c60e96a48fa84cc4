/*
 * Feeds a tool's bin layout to the pure curve calculation and puts the resulting gains into its
 * values.
 */
#include "app/TinnitusEarTool.h"

#include <algorithm>

#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumTool.h"

double earCurveBinWidth(const ZeSpectrumTool *tool)
{
    const int bins = tool ? tool->partialCount() : 0;
    // Half the sample rate spread over the bins: 48000 Hz and 1000 bins give 24 Hz.
    return bins > 0 ? tool->sampleRate() / (2.0 * bins) : 0.0;
}

void writeEarCurve(ZeSpectrumTool *tool, const EarCurveSettings &settings)
{
    if (!tool)
        return;
    const int bins = tool->partialCount();
    if (bins <= 0)
        return;
    const std::vector<double> gains = computeEarCurveGains(bins, earCurveBinWidth(tool), settings);
    const QList<QGuiValue *> &values = tool->amplitudeValues();
    const int n = std::min(int(gains.size()), int(values.size()));
    for (int i = 0; i < n; ++i) {
        // A null entry is skipped without shifting later bins.
        if (QGuiValue *v = values[i])
            v->setValue(gains[size_t(i)]);
    }
}
