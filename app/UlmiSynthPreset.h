#pragma once

#include "core/ZeNode.h"

// One synthesiser preset: the tone file it plays (a file name inside the
// tones folder, or "Synth" for plain harmonics) and the settings that go
// with it. Lives as a node so the presets document can hold it.
class UlmiSynthPreset : public ZeNode
{
    Q_OBJECT
public:
    static const char *const ClassName;
    static const char *const SynthName;

    UlmiSynthPreset();

    QString sampleName() const { return m_sampleName; }
    void setSampleName(const QString &name) { m_sampleName = name; }
    // "Synth", or the file's base name with blanks for underscores.
    QString displayName() const;

    double volume = 0.5;
    double speed = 0.5;
    double transpose = 0.5;
    double modulationAmount = 0.5;
    double modulationSpeed = 0.5;
    double boost = 0.0;

    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    // Numbers out of 0..1 are clamped (a missing or unreadable one takes its
    // default); a missing or empty sample name becomes "Synth".
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;

    // A name that stays inside the tones folder: no separators, no "." or
    // "..", nothing invisible, not overlong.
    static bool isBareFileName(const QString &name);
    static QString displayNameFor(const QString &sampleName);

private:
    QString m_sampleName;
};
