#pragma once

#include <QWidget>

#include <atomic>
#include <memory>

class ZeAudioBuffer;

// Shows the latest samples of channel 0 of the buffers it is handed.
// takeAudio may run on the audio thread: it is the ring's only writer, the
// write index is atomic and nothing is allocated or locked there. The
// widget repaints on its own timer when new samples came in.
class ZeOscilloscopeView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int DefaultRingSize = 4096;
    static constexpr int RepaintIntervalMs = 40;

    // A ring size below 1 is taken as 1.
    explicit ZeOscilloscopeView(QWidget *parent = nullptr, int ringSize = DefaultRingSize);
    ~ZeOscilloscopeView() override;

    int ringSize() const { return m_ringSize; }
    int writeIndex() const { return m_writeIndex.load(std::memory_order_acquire); }
    float sampleAt(int index) const;
    double xZoom() const { return m_xZoom; }
    double yZoom() const { return m_yZoom; }
    bool isDirty() const { return m_dirty.load(std::memory_order_relaxed); }

public slots:
    void takeAudio(ZeAudioBuffer *buffer);
    void xZoomChanged(int v);
    void yZoomChanged(int v);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const int m_ringSize;
    std::unique_ptr<std::atomic<float>[]> m_ring;
    std::atomic<int> m_writeIndex{0};
    std::atomic<bool> m_dirty{false};
    double m_xZoom = 1.0;
    double m_yZoom = 1.0;
    int m_timerId = 0;
};
