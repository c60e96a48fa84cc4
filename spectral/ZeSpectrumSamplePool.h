#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ZeSpectrumSample;

// The process-wide registry of spectrum samples, keyed by path: a sample in
// memory is shared, others are loaded from a sample file or analysed from a
// wave file. GUI thread only.
class ZeSpectrumSamplePool : public QObject
{
    Q_OBJECT
public:
    ZeSpectrumSamplePool();
    ~ZeSpectrumSamplePool() override;

    ZeSpectrumSamplePool(const ZeSpectrumSamplePool &) = delete;
    ZeSpectrumSamplePool &operator=(const ZeSpectrumSamplePool &) = delete;

    static ZeSpectrumSamplePool *instance();

    // The caller holds one use of the answer (null when the path can be
    // neither loaded nor analysed). The threshold is accepted for callers
    // that pass one and not used. maxFileBytes, when not negative, bounds a
    // sample file that is loaded (ZeSpectrumSample::load).
    ZeSpectrumSample *getSample(const QString &path, double baseFrequency, int partialCount,
                                double threshold = 0.0, qint64 maxFileBytes = -1);
    void releaseSample(ZeSpectrumSample *sample);
    // Hands a shared sample back to the pool, or releases it itself when
    // there is no pool (any more).
    static void giveBack(ZeSpectrumSample *sample);
    // Asks for a file; null when none was chosen or it could not be read.
    ZeSpectrumSample *selectSample(double baseFrequency, int partialCount);

    QString samplesPath() const { return m_samplesPath; }
    // Writes the folder of the last chosen sample (done at destruction).
    void saveSettings();
    // Live samples in the pool.
    QList<ZeSpectrumSample *> samples() const;
    bool isBusy(const QString &path) const { return m_busy.contains(path); }

private:
    QList<QPointer<ZeSpectrumSample>> m_samples;
    QString m_samplesPath;
    // Paths whose load or analysis is running right now.
    QStringList m_busy;
};
