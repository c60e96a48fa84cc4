/*
 * Draws a single spectrum as coloured bars or thin lines, and steps through a sample's frames by
 * giving each frame shown a fresh ZeSpectrumView. showFrame() is the one place that changes to
 * another frame: it replaces the child view, applies the zoom and hands the frame to the listener.
 * The child holds a plain pointer into the sample, so it is deleted before the frames are, on the
 * sample's signals or when another sample is set.
 */
#include "views/ZeSpectrumView.h"

#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>

#include "controls/ZeRainbowColors.h"

namespace {
// NaN passes through std::clamp unchanged, and converting it to an int coordinate is undefined, so
// such amplitudes are drawn as silence.
double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0.0;
}
}

// The spectrum is not owned and must outlive this view or its last paint.
ZeSpectrumView::ZeSpectrumView(QWidget *parent, const ZeSpectrum *spectrum) : QWidget(parent), m_spectrum(spectrum)
{
}

// Does not repaint; the caller follows with update(). A scale that is not finite leaves the old
// one in force.
void ZeSpectrumView::setYScale(double scale)
{
    if (std::isfinite(scale))
        m_yScale = scale;
}

void ZeSpectrumView::paintEvent(QPaintEvent *)
{
    const ZeSpectrum *s = m_spectrum;
    const ZeSpectrum::Partial *p = s ? s->partials() : nullptr;
    const int n = p ? s->count() : 0;
    const int W = width();
    const int H = height();
    if (n <= 0 || W <= 0 || H <= 0)
        return;
    QPainter painter(this);
    if (n <= W) {
        // At least one pixel per partial. With 100 partials in 250 pixels b is 2.5, so bars two
        // pixels wide start at 0, 2, 5 and 7.
        ZeRainbowColors colours(n);
        const double b = double(W) / n;
        double x = 0.0;
        for (int i = 0; i < n && x < W; ++i, x += b) {
            // The curve rises to 1 at amplitude 1 and would fall again past
            // it: louder partials stay at the top.
            const double a = std::min(finiteOr0(p[i].amplitude), 1.0);
            // Lifts quiet partials: amplitude 0.5 gives 0.75 before scaling. Negative amplitudes
            // come out below zero and are clamped to an empty bar.
            const double level = std::clamp((1.0 - (1.0 - a) * (1.0 - a)) * m_yScale, 0.0, 1.0);
            const QColor colour = colours.nextColor();
            painter.fillRect(QRect(int(x), int(H - H * level), int(b), int(H * level)), colour);
        }
        return;
    }
    // More partials than columns: r partials per column, one line each.
    const double r = double(n) / W;
    double pos = 0.0;
    for (int x = 0; x < W; ++x) {
        double f = pos - std::floor(pos);
        double sum = 0.0;
        int m = 0;
        while (f < 1.0) {
            // pos is a running sum of fractions, so rounding could carry it to n; the test below
            // keeps the index inside the partials.
            const int i = int(pos);
            if (i >= n)
                break;
            sum += finiteOr0(p[i].amplitude);
            ++m;
            pos += r;
            f += r;
        }
        if (m > 1)
            sum /= m;
        // Keeps the line inside the view: 0.25 at a height of 200 draws from 200 up to 150.
        sum = std::clamp(sum, 0.0, 1.0);
        painter.drawLine(x, H, x, int(H - H * sum));
    }
}

ZeSpectrumSampleView::ZeSpectrumSampleView(QWidget *parent, ZeSpectrumSample *sample, ZeSpectrumListener *listener)
    : QWidget(parent), m_listener(listener)
{
    auto button = [this](const QString &text, int x, int w) {
        auto *b = new QPushButton(text, this);
        b->setGeometry(x, 0, w, ControlHeight);
        return b;
    };
    m_rtzButton = button(QStringLiteral("|<"), 0, 30);
    m_backButton = button(QStringLiteral("<"), 30, 30);
    m_forwardButton = button(QStringLiteral(">"), 60, 30);
    m_startStopButton = button(tr("Start"), 90, 50);
    connect(m_rtzButton, &QPushButton::clicked, this, &ZeSpectrumSampleView::rtz);
    connect(m_backButton, &QPushButton::clicked, this, &ZeSpectrumSampleView::backward);
    connect(m_forwardButton, &QPushButton::clicked, this, &ZeSpectrumSampleView::forward);
    connect(m_startStopButton, &QPushButton::clicked, this, &ZeSpectrumSampleView::startStop);
    // 10 of 1000 is a scale of 1.
    m_yZoomSlider = new QSlider(Qt::Horizontal, this);
    m_yZoomSlider->setRange(0, 1000);
    m_yZoomSlider->setValue(10);
    m_yZoomSlider->setGeometry(150, 0, 150, ControlHeight);
    connect(m_yZoomSlider, &QSlider::valueChanged, this, &ZeSpectrumSampleView::yZoomChanged);
    // Comes last because showing the first frame reads the zoom slider.
    setSample(sample);
}

// Cuts the connections before the members go, so a signal from the sample cannot reach a
// half-destroyed view.
ZeSpectrumSampleView::~ZeSpectrumSampleView()
{
    disconnect(m_sampleGone);
    disconnect(m_sampleReplaced);
}

void ZeSpectrumSampleView::setSample(ZeSpectrumSample *sample)
{
    disconnect(m_sampleGone);
    disconnect(m_sampleReplaced);
    dropFrameView();
    m_sample = sample;
    // No frame is current, so showFrame(0) below does not take frame 0 for the one already shown.
    m_currentFrame = -1;
    if (!sample)
        return;
    // The frame view points into the sample's frames: it goes before they do.
    m_sampleGone = connect(sample, &ZeSpectrumSample::aboutToBeDeleted, this, [this] {
        dropFrameView();
        m_currentFrame = -1;
    });
    m_sampleReplaced = connect(sample, &ZeSpectrumSample::framesReplaced, this, [this] {
        // Remembered because the reset that follows clears it. The same index is shown again if
        // the new frames reach that far; with frame 7 shown and five new frames, nothing is shown
        // until a button is used.
        const int shown = m_currentFrame;
        dropFrameView();
        m_currentFrame = -1;
        showFrame(std::max(0, shown));
    });
    showFrame(0);
}

void ZeSpectrumSampleView::dropFrameView()
{
    // Deleted at once, not later, so that no paint can still come to a view whose frame is about
    // to go.
    delete m_frameView.data();
    m_frameView = nullptr;
}

double ZeSpectrumSampleView::zoomScale() const
{
    const int max = m_yZoomSlider->maximum();
    if (max <= 0)
        return 1.0; // a slider without range leaves the scale alone
    // The range 0..1000 maps to 0..100: position 10 gives 1, and 0 flattens the bars.
    return double(m_yZoomSlider->value()) / max * 100.0;
}

// Ignores an index outside the sample, which lets forward() and backward() step past either end
// without a check of their own. Asking for the current frame does nothing, so the listener is not
// given it twice.
void ZeSpectrumSampleView::showFrame(int index)
{
    ZeSpectrumSample *s = m_sample.data();
    if (!s || index == m_currentFrame || index < 0 || index >= s->frameCount())
        return;
    m_currentFrame = index;
    dropFrameView();
    if (const ZeSpectrum *frame = s->frame(0, index)) {
        auto *view = new ZeSpectrumView(this, frame);
        view->setGeometry(0, ControlHeight, width(), std::max(0, height() - ControlHeight));
        view->setYScale(zoomScale());
        view->show();
        view->update();
        m_frameView = view;
        // The picture shows channel 0, and that same frame goes to all channels the listener
        // holds.
        if (ZeSpectrumListener *l = m_listener.data()) {
            for (int c = 0; c < l->heldChannelCount(); ++c)
                l->setSpectrum(frame, c);
        }
    }
    // Redraws the frame number, which this widget paints itself beside the controls.
    update();
}

void ZeSpectrumSampleView::forward()
{
    showFrame(m_currentFrame + 1);
}

void ZeSpectrumSampleView::backward()
{
    showFrame(m_currentFrame - 1);
}

void ZeSpectrumSampleView::rtz()
{
    showFrame(0);
}

void ZeSpectrumSampleView::startStop()
{
    m_running = !m_running;
    m_startStopButton->setText(m_running ? tr("Stop") : tr("Start"));
}

void ZeSpectrumSampleView::yZoomChanged(int)
{
    if (ZeSpectrumView *view = m_frameView.data()) {
        view->setYScale(zoomScale());
        // setYScale() stores the scale without drawing, so the repaint is asked for here.
        view->update();
    }
}

void ZeSpectrumSampleView::resizeEvent(QResizeEvent *)
{
    if (ZeSpectrumView *view = m_frameView.data())
        view->setGeometry(0, ControlHeight, width(), std::max(0, height() - ControlHeight));
}

void ZeSpectrumSampleView::paintEvent(QPaintEvent *)
{
    ZeSpectrumSample *s = m_sample.data();
    if (!s || m_currentFrame < 0)
        return;
    QPainter painter(this);
    // Starts at 310, just right of the slider that ends at 300. Frames are counted from 0 inside
    // and from 1 on screen.
    painter.drawText(QRect(310, 0, std::max(0, width() - 310), ControlHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     tr("Frame %1 of %2").arg(m_currentFrame + 1).arg(s->frameCount()));
}
