#pragma once

#include <QPointer>
#include <QVector>
#include <QWidget>

#include <array>

#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSample.h"

class QLabel;
class QLineEdit;
class QPushButton;

// Maps every frame of one sample channel onto the harmonics of a chosen
// base frequency, sums each harmonic over the frames, shows how many pass a
// threshold and exports a reduced sample of the strongest harmonics.
// Display parameters come from slider positions 0..10000.
class ZeSpectrumGraphView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxHarmonics = 2050;
    static constexpr double HighestHarmonic = 22000.0;
    static constexpr int TopStrip = 24;

    explicit ZeSpectrumGraphView(ZeSpectrumSample *sample = nullptr, int channel = 0, QWidget *parent = nullptr);
    ~ZeSpectrumGraphView() override;

    void setSample(ZeSpectrumSample *sample, int channel = 0);
    ZeSpectrumSample *sample() const { return m_sample.data(); }
    int channel() const { return m_channel; }
    void setRecountEnabled(bool on);
    bool isRecountEnabled() const { return m_recountEnabled; }

    double baseFrequency() const { return m_baseFrequency; }
    int harmonicCount() const { return m_harmonicGrid.count(); }
    float harmonicSum(int i) const { return i >= 0 && i < MaxHarmonics ? m_harmonicSums[size_t(i)] : 0.0f; }
    float maxSum() const { return m_maxSum; }
    // Why the last export could not write its file; empty when it wrote
    // one or stopped before writing.
    QString exportError() const { return m_exportError; }
    double xZoom() const { return m_xZoom; }
    double yZoom() const { return m_yZoom; }
    double timeOffset() const { return m_timeOffset; }
    double frequencyOffset() const { return m_frequencyOffset; }
    double amplitudeThreshold() const { return m_amplitudeThreshold; }
    double filterQ() const { return m_filterQ; }
    double filterThreshold() const { return m_filterThreshold; }
    bool isFilterEnabled() const { return m_filterEnabled; }

    QLineEdit *baseFrequencyEdit() const { return m_baseFrequencyEdit; }
    QLineEdit *partialCountEdit() const { return m_partialCountEdit; }
    QLabel *harmonicCountLabel() const { return m_harmonicCountLabel; }

    // The k grid harmonics of largest positive sum in ascending order;
    // empty unless 1 <= k <= 2050 and k of them have a positive sum.
    QVector<int> selectHarmonics(int k) const;

public slots:
    void xZoomChanged(int v);
    void yZoomChanged(int v);
    void timeOffsetChanged(int v);
    void frequencyOffsetChanged(int v);
    void amplitudeThresholdChanged(int v);
    void filterChanged(int v);
    void filterQChanged(int v);
    void filterThresholdChanged(int v);
    void baseFrequencyChanged();
    // Asks for a file and writes the reduced sample; true when a file was
    // written (a cancelled export keeps the frames written so far). Nothing
    // is written through a link at the chosen path, nor into a FIFO, device
    // or folder there.
    bool exportSample();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildGrid();
    void recount();
    bool harmonizeFrame(const ZeSpectrum *frame);

    double m_xZoom = 1.0;
    double m_yZoom = 1.0;
    double m_timeOffset = 0.0;
    double m_frequencyOffset = 0.0;
    double m_amplitudeThreshold = 0.0;
    double m_filterQ = 0.25;
    double m_filterThreshold = 0.5;
    // Without a start value the grid had no size; 110 Hz is A2.
    double m_baseFrequency = 110.0;
    std::array<float, MaxHarmonics> m_harmonicSums{};
    float m_maxSum = 0.0f;
    ZeSpectrum m_harmonicGrid;
    QLineEdit *m_baseFrequencyEdit = nullptr;
    QLineEdit *m_partialCountEdit = nullptr;
    QLabel *m_harmonicCountLabel = nullptr;
    QPushButton *m_exportButton = nullptr;
    int m_channel = 0;
    QPointer<ZeSpectrumSample> m_sample;
    QString m_exportError;
    bool m_recountEnabled = true;
    bool m_filterEnabled = false;
};
