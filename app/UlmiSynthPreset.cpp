/*
 * Keeps one synthesiser preset as an XML node: the file name of a tone, or "Synth" when no tone is
 * used, and six settings. writeProperties stores them as attributes and readProperties takes them
 * back, passing the numbers through unitNumber. The name is stored as read. UlmiSynth::findSample
 * tests it with isBareFileName before joining it to the tones folder, and findPreset matches
 * presets by displayName.
 */
#include "app/UlmiSynthPreset.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

const char *const UlmiSynthPreset::ClassName = "UlmiSynthPreset";
const char *const UlmiSynthPreset::SynthName = "Synth";

UlmiSynthPreset::UlmiSynthPreset()
    : ZeNode(QString::fromLatin1(ClassName)), m_sampleName(QString::fromLatin1(SynthName))
{
    ZeNode::setName(QString::fromLatin1(ClassName));
}

QString UlmiSynthPreset::displayNameFor(const QString &sampleName)
{
    if (sampleName == QLatin1String(SynthName))
        return sampleName;
    // baseName ends at the first dot, so "Glass_Pad.v2.wav" is shown as "Glass Pad".
    QString shown = QFileInfo(sampleName).baseName();
    // A name such as ".wav" has nothing before its first dot and is shown whole.
    if (shown.isEmpty())
        shown = sampleName;
    shown.replace(QLatin1Char('_'), QLatin1Char(' '));
    return shown;
}

QString UlmiSynthPreset::displayName() const
{
    return displayNameFor(m_sampleName);
}

bool UlmiSynthPreset::isBareFileName(const QString &name)
{
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Both kinds of slash are refused on every platform, so a name cannot lead out of the folder
    // it is appended to.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool UlmiSynthPreset::writeProperties(QDomElement &nodeElement, QDomElement &props)
{
    ZeNode::writeProperties(nodeElement, props);
    // These attribute names must match those in readProperties: one changed here alone would read
    // back as its fallback.
    writeStringAttribute(props, QStringLiteral("sampleName"), m_sampleName);
    writeDoubleAttribute(props, QStringLiteral("volume"), volume, 0);
    writeDoubleAttribute(props, QStringLiteral("speed"), speed, 0);
    writeDoubleAttribute(props, QStringLiteral("transpose"), transpose, 0);
    writeDoubleAttribute(props, QStringLiteral("modulationAmount"), modulationAmount, 0);
    writeDoubleAttribute(props, QStringLiteral("modulationSpeed"), modulationSpeed, 0);
    writeDoubleAttribute(props, QStringLiteral("boost"), boost, 0);
    return true;
}

namespace {
// Preset numbers are settings of 0..1: anything else in a document is
// pulled into that range, and what does not read as a number is ignored.
double unitNumber(const QDomElement &props, const char *name, double fallback)
{
    const QString key = QString::fromLatin1(name);
    if (!props.hasAttribute(key))
        return fallback;
    bool ok = false;
    const double v = ZeNode::textToDouble(props.attribute(key), &ok);
    if (!ok)
        return fallback;
    return std::clamp(v, 0.0, 1.0);
}
} // namespace

bool UlmiSynthPreset::readProperties(const QDomElement &nodeElement, const QDomElement &props)
{
    ZeNode::readProperties(nodeElement, props);
    m_sampleName = readStringAttribute(props, QStringLiteral("sampleName"), QString());
    if (m_sampleName.isEmpty())
        m_sampleName = QString::fromLatin1(SynthName);
    // A missing or unreadable number gets the fallback given here, not the value the member held
    // before.
    volume = unitNumber(props, "volume", 0.5);
    speed = unitNumber(props, "speed", 0.5);
    transpose = unitNumber(props, "transpose", 0.5);
    modulationAmount = unitNumber(props, "modulationAmount", 0.5);
    modulationSpeed = unitNumber(props, "modulationSpeed", 0.5);
    boost = unitNumber(props, "boost", 0.0);
    return true;
}
