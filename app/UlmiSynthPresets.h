#pragma once

#include <QByteArray>

#include "core/ZeNode.h"

class UlmiSynthPreset;

// The container of the synthesiser's presets, in menu order.
class UlmiSynthPresets : public ZeNode
{
    Q_OBJECT
public:
    static const char *const ClassName;
    // Documents holding more presets than this are not taken.
    static constexpr int MaxPresets = 4096;

    UlmiSynthPresets();

    QList<UlmiSynthPreset *> presets() const;
    UlmiSynthPreset *addPreset(const QString &sampleName);

    enum class ReadResult {
        Ok,
        Missing,    // no file, or an empty one
        Unreadable, // too large, not well-formed, or no node in it
        Foreign,    // a node document, but not (only) presets
    };
    // Builds presets from a presets document. Only the container and preset
    // classes are accepted: a document naming any other class is foreign,
    // since building it would construct arbitrary nodes (a sample player
    // would read whatever file it names). Presets whose sample name would
    // leave the tones folder are dropped. The caller owns *result.
    static ReadResult readDocument(const QByteArray &bytes, UlmiSynthPresets **result);
    static ReadResult readFile(const QString &path, UlmiSynthPresets **result);
};
