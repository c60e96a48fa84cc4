/*
 * Draws a scrolling trace from a ring of samples. takeAudio() copies channel 0 into the ring,
 * moves the write index and raises a dirty flag; the timer lowers the flag and asks for a repaint.
 * paintEvent() then walks back from the write index, one sample per pixel column. Zoom and size
 * changes repaint at once, without waiting for audio.
 */
#include "spectral/ZeOscilloscopeView.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioSys.h"

// m_ringSize must stay declared before m_ring, whose allocation uses it.
ZeOscilloscopeView::ZeOscilloscopeView(QWidget *parent, int ringSize)
    : QWidget(parent), m_ringSize(std::max(1, ringSize)), m_ring(new std::atomic<float>[size_t(m_ringSize)])
{
    for (int i = 0; i < m_ringSize; ++i)
        m_ring[size_t(i)].store(0.0f, std::memory_order_relaxed);
    setMinimumSize(64, 32);
    m_timerId = startTimer(RepaintIntervalMs);
}

ZeOscilloscopeView::~ZeOscilloscopeView()
{
    if (m_timerId)
        killTimer(m_timerId);
}

float ZeOscilloscopeView::sampleAt(int index) const
{
    if (index < 0 || index >= m_ringSize)
        return 0.0f;
    return m_ring[size_t(index)].load(std::memory_order_relaxed);
}

void ZeOscilloscopeView::takeAudio(ZeAudioBuffer *buffer)
{
    if (!ZeAudioSys::instance() || !buffer || buffer->channelCount() < 1)
        return;
    const float *samples = buffer->channel(0);
    const int frames = buffer->frameCount();
    if (!samples || frames <= 0)
        return;
    int w = m_writeIndex.load(std::memory_order_relaxed);
    if (w < 0 || w >= m_ringSize)
        w = 0;
    // Pieces that end at the ring's end; the next one starts at index 0.
    int done = 0;
    // With a ring of 4096, index 4000 and 512 frames, the pieces are 96 and 416 and the index ends
    // at 416. A buffer longer than the ring overwrites its own start, leaving its newest samples.
    while (done < frames) {
        const int piece = std::min(frames - done, m_ringSize - w);
        for (int i = 0; i < piece; ++i)
            m_ring[size_t(w + i)].store(samples[done + i], std::memory_order_relaxed);
        done += piece;
        w += piece;
        if (w >= m_ringSize)
            w = 0;
    }
    // Pairs with the acquire load in writeIndex(): a painter that sees this index also sees the
    // samples stored before it.
    m_writeIndex.store(w, std::memory_order_release);
    m_dirty.store(true, std::memory_order_relaxed);
}

void ZeOscilloscopeView::xZoomChanged(int v)
{
    m_xZoom = v / 10000.0;
    update();
}

void ZeOscilloscopeView::yZoomChanged(int v)
{
    // A value of 1250 gives gain 1, and 10000 gives 8.
    m_yZoom = v / 10000.0 * 8.0;
    update();
}

void ZeOscilloscopeView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    // The flag is lowered before the repaint, so samples that arrive later raise it again for the
    // next tick.
    if (m_dirty.exchange(false, std::memory_order_relaxed))
        update();
}

void ZeOscilloscopeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void ZeOscilloscopeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const int w = width();
    const int h = height();
    if (w < 2 || h < 2)
        return;
    const double mid = h / 2.0;
    painter.setPen(QColor(40, 70, 40));
    painter.drawLine(0, int(mid), w, int(mid));

    // The newest samples end at the right edge; xZoom is samples per pixel
    // (at least one pixel's worth), yZoom the gain of the trace.
    const double perPixel = m_xZoom > 0.0 ? std::max(m_xZoom * m_ringSize / w, 1.0 / w) : 1.0;
    const int end = writeIndex();
    QPainterPath path;
    for (int x = 0; x < w; ++x) {
        // At zoom 1 the whole ring spans the widget: 4096 samples over 512 pixels make 8 per
        // pixel, so the left column looks back 4088 samples.
        const long back = long((w - 1 - x) * perPixel);
        if (back >= m_ringSize)
            continue;
        // The second modulo brings negative positions back into the ring: with end and back both
        // 0, -1 becomes 4095.
        const int index = int(((end - 1 - back) % m_ringSize + m_ringSize) % m_ringSize);
        const double y = mid - std::clamp(double(sampleAt(index)) * m_yZoom, -1.0, 1.0) * (mid - 1.0);
        // Columns reaching back past the ring are skipped, so the path may start right of x = 0.
        if (path.elementCount() == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    painter.setPen(QColor(120, 230, 120));
    painter.drawPath(path);
}
