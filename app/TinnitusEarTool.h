#pragma once

#include "app/TinnitusEarCurve.h"

class ZeSpectrumTool;

// Writes the ear curve into the tool's amplitude values, one value per bin
// in bin order, each set once to its final gain. The bin width follows the
// tool: its sample rate over twice its partial count. A null tool is skipped.
void writeEarCurve(ZeSpectrumTool *tool, const EarCurveSettings &settings);

// The bin width the curve of this tool is worked out with, in Hz at the
// tool's current sample rate; 0 for a null tool or one without bins.
double earCurveBinWidth(const ZeSpectrumTool *tool);
