#pragma once

#include <QPointer>
#include <QWidget>

#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumListener.h"
#include "spectral/ZeSpectrumSample.h"

class QPushButton;
class QSlider;

// One frame of partials as coloured bars, or as one line per pixel column
// when there are more partials than columns. The frame is not owned: its
// holder deletes the view before the frame goes.
class ZeSpectrumView : public QWidget
{
    Q_OBJECT
public:
    ZeSpectrumView(QWidget *parent, const ZeSpectrum *spectrum);

    const ZeSpectrum *spectrum() const { return m_spectrum; }
    // Bar heights are multiplied by it; non-finite values are ignored.
    void setYScale(double scale);
    double yScale() const { return m_yScale; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ZeSpectrum *m_spectrum;
    double m_yScale = 1.0;
};

// Steps through the frames of a spectrum sample: shows the current frame of
// channel 0 and, with a listener node, hands the frame to it to be heard.
class ZeSpectrumSampleView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ControlHeight = 16;

    explicit ZeSpectrumSampleView(QWidget *parent = nullptr, ZeSpectrumSample *sample = nullptr,
                                  ZeSpectrumListener *listener = nullptr);
    ~ZeSpectrumSampleView() override;

    void setSample(ZeSpectrumSample *sample);
    ZeSpectrumSample *sample() const { return m_sample.data(); }
    void setListener(ZeSpectrumListener *listener) { m_listener = listener; }
    ZeSpectrumListener *listener() const { return m_listener.data(); }

    // Shows frame `index`; nothing for the current one or one outside the sample.
    void showFrame(int index);
    int currentFrame() const { return m_currentFrame; }
    bool isRunning() const { return m_running; }
    ZeSpectrumView *frameView() const { return m_frameView.data(); }
    QPushButton *startStopButton() const { return m_startStopButton; }
    QSlider *yZoomSlider() const { return m_yZoomSlider; }

public slots:
    void forward();
    void backward();
    void rtz();
    void startStop();
    void yZoomChanged(int value);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double zoomScale() const;
    void dropFrameView();

    QPointer<ZeSpectrumSample> m_sample;
    QPointer<ZeSpectrumView> m_frameView;
    QPushButton *m_startStopButton = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_forwardButton = nullptr;
    QPushButton *m_rtzButton = nullptr;
    QSlider *m_yZoomSlider = nullptr;
    QPointer<ZeSpectrumListener> m_listener;
    QMetaObject::Connection m_sampleGone;
    QMetaObject::Connection m_sampleReplaced;
    // -1: nothing shown yet, so frame 0 can be the first one shown.
    int m_currentFrame = -1;
    bool m_running = false;
};
