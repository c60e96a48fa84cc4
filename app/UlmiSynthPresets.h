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
    // The synthesiser offers at most this many tones, the first in name
    // order; with the built-in sound "Synth" that is the most presets a
    // document of ours holds, and documents holding more are not taken.
    static constexpr int MaxTones = 4096;
    static constexpr int MaxPresets = MaxTones + 1;
    // A document costs some 60 times its size in memory once parsed, so it
    // is held far below the node-document limit. Ours stay well under it:
    // MaxPresets presets of 255-character names take about 2.1 MB.
    static constexpr qint64 MaxDocumentSize = 4 * 1024 * 1024;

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
