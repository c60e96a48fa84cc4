#pragma once

#include <QString>
#include <QStringList>

#include "core/ZeNode.h"

class ZeAudioProcess;

// The application's class factory for node documents: the synthesiser's
// preset nodes, then the audio graph's own classes, then the processes of
// createAudioProcess. Exact, case-sensitive names; null for any other.
ZeNode *createApplicationNode(const QString &className);

// A gain, meter or spectral process by its display name ("S / Tool") or its
// class name ("ZeSpectrumTool"); the node is named after what was asked.
ZeAudioProcess *createAudioProcess(const QString &name);

// Fills the list of display names offered for building processes by name.
void registerProcessNames();
QStringList processNames();

// Makes the node-document reader build the application's classes (start-up).
void installApplicationFactory();

// The synthesiser's presets ("UlmiSynthPreset", "UlmiSynthPresets") are built
// by the application's factory; a test may put a stand-in here (an empty
// factory brings the real classes back).
void setSynthPresetFactory(ZeNodeFactory factory);
