#pragma once

#include "app/TinnitusEarCurve.h"

class ZeSpectrumTool;

// Writes the ear curve into the tool's amplitude values, one value per bin
// in bin order, each set once to its final gain. The bin width follows the
// tool: its sample rate over twice its partial count. A null tool is skipped.
void writeEarCurve(ZeSpectrumTool *tool, const EarCurveSettings &settings);
