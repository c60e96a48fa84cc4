/*
 * Adds up a sample channel's frames on a grid of harmonics of one base frequency, draws the sums
 * as bars and writes the strongest harmonics to a smaller sample. A new sample, base frequency,
 * filter Q or filter threshold goes through recount(), which fills m_harmonicSums and m_maxSum;
 * painting and selection read those. m_harmonicGrid is one shared work buffer that
 * harmonizeFrame() overwrites, so callers take what they need from it before the next call. A
 * changed base frequency needs rebuildGrid() before recount().
 */
#include "views/ZeSpectrumGraphView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/QGuiValue.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeDialogs.h"
#include "spectral/ZeSpectrumSampleFile.h"

namespace {
// Turns slider positions 0..10000 into 0..1: 2500 gives 0.25.
constexpr double SliderUnit = 0.0001;
// The low end allows more harmonics than the sums can hold: 22000 / 5 is 4400, against
// MaxHarmonics at 2050. harmonizeFrame() refuses such a grid, so below about 10.7 Hz the sums stay
// zero.
constexpr double MinBase = 5.0;
constexpr double MaxBase = 15000.0;
}

ZeSpectrumGraphView::ZeSpectrumGraphView(ZeSpectrumSample *sample, int channel, QWidget *parent) : QWidget(parent)
{
    m_baseFrequencyEdit = new QLineEdit(QStringLiteral("110"), this);
    m_baseFrequencyEdit->setGeometry(0, 0, 70, TopStrip);
    m_baseFrequencyEdit->setToolTip(tr("Base frequency (Hz)"));
    m_partialCountEdit = new QLineEdit(QStringLiteral("32"), this);
    m_partialCountEdit->setGeometry(74, 0, 50, TopStrip);
    m_partialCountEdit->setToolTip(tr("Harmonics to export"));
    m_exportButton = new QPushButton(tr("Export"), this);
    m_exportButton->setGeometry(128, 0, 70, TopStrip);
    m_harmonicCountLabel = new QLabel(QStringLiteral("---"), this);
    m_harmonicCountLabel->setGeometry(202, 0, 80, TopStrip);
    connect(m_baseFrequencyEdit, &QLineEdit::editingFinished, this, &ZeSpectrumGraphView::baseFrequencyChanged);
    connect(m_exportButton, &QPushButton::clicked, this, &ZeSpectrumGraphView::exportSample);
    // The grid and the count label must exist before setSample(), whose recount() uses both. The
    // text 110 set above agrees with the initial m_baseFrequency this grid is built from.
    rebuildGrid();
    setSample(sample, channel);
}

ZeSpectrumGraphView::~ZeSpectrumGraphView() = default;

void ZeSpectrumGraphView::setSample(ZeSpectrumSample *sample, int channel)
{
    m_sample = sample;
    m_channel = std::max(0, channel);
    recount();
    update();
}

void ZeSpectrumGraphView::setRecountEnabled(bool on)
{
    m_recountEnabled = on;
    recount();
    update();
}

void ZeSpectrumGraphView::rebuildGrid()
{
    // Rounded down, so the grid stays within HighestHarmonic: 110 Hz gives 200 entries, 15000 Hz
    // gives 1.
    const int n = int(HighestHarmonic / m_baseFrequency);
    m_harmonicGrid = ZeSpectrum(n, 0.0, m_baseFrequency);
}

void ZeSpectrumGraphView::xZoomChanged(int v)
{
    // The share of the frequency range that fills the width, so smaller values magnify: 5000 gives
    // 0.5, a span of 11000 Hz.
    m_xZoom = v * SliderUnit;
    update();
}

void ZeSpectrumGraphView::yZoomChanged(int v)
{
    // Painting divides by this, hence the floor above zero. Smaller values make taller bars.
    m_yZoom = std::max(0.00001, v * SliderUnit);
    update();
}

void ZeSpectrumGraphView::timeOffsetChanged(int v)
{
    m_timeOffset = v * SliderUnit;
    update();
}

void ZeSpectrumGraphView::frequencyOffsetChanged(int v)
{
    // Kept in Hz: position 5000 shifts the picture by 11000 Hz.
    m_frequencyOffset = v * SliderUnit * HighestHarmonic;
    update();
}

void ZeSpectrumGraphView::amplitudeThresholdChanged(int v)
{
    m_amplitudeThreshold = v * SliderUnit;
    update();
}

void ZeSpectrumGraphView::filterChanged(int v)
{
    m_filterEnabled = v != 0;
    update();
}

void ZeSpectrumGraphView::filterQChanged(int v)
{
    // Position 5000 gives the initial 0.25 and 10000 gives 0.5. The value shapes how frames map
    // onto the grid, so the sums must be made again.
    m_filterQ = std::max(0.001, v * SliderUnit * 0.5);
    recount();
    update();
}

void ZeSpectrumGraphView::filterThresholdChanged(int v)
{
    // Stored as the plain slider fraction; recount() and paintEvent() both raise it to the eighth
    // power.
    m_filterThreshold = v * SliderUnit;
    recount();
    update();
}

void ZeSpectrumGraphView::baseFrequencyChanged()
{
    bool ok = false;
    const double f = QGuiValue::numberFromText(m_baseFrequencyEdit->text(), &ok);
    // Written so that NaN fails as well. Refused text leaves the frequency, the grid and the sums
    // as they were.
    if (!ok || !(f >= MinBase && f <= MaxBase))
        return;
    m_baseFrequency = f;
    rebuildGrid();
    recount();
    update();
}

// Maps one frame onto the shared grid. Returns false, leaving the grid untouched, when its size is
// outside 1..MaxHarmonics; this keeps indexes into m_harmonicSums in range.
bool ZeSpectrumGraphView::harmonizeFrame(const ZeSpectrum *frame)
{
    const int n = m_harmonicGrid.count();
    if (n < 1 || n > MaxHarmonics)
        return false;
    // A missing or empty frame leaves the grid silent, not as the last one was.
    m_harmonicGrid.zero();
    // The ninth power gives fine control over small amplitudes: a setting of 0.5 becomes about
    // 0.002, while 1 stays 1.
    if (frame)
        frame->harmonize(&m_harmonicGrid, std::pow(m_amplitudeThreshold, 9.0), m_filterQ);
    return true;
}

// Clears the old result first, so an early return shows "---" rather than the count of a previous
// sample or setting.
void ZeSpectrumGraphView::recount()
{
    m_harmonicSums.fill(0.0f);
    m_maxSum = 0.0f;
    m_harmonicCountLabel->setText(QStringLiteral("---"));
    ZeSpectrumSample *s = m_sample.data();
    if (!m_recountEnabled || !s || s->frameCount() < 1)
        return;
    for (int f = 0; f < s->frameCount(); ++f) {
        const ZeSpectrum *frame = s->frame(m_channel, f);
        if (!frame)
            continue; // a channel the sample lacks: nothing to add
        // A frame time that is zero, negative or NaN ends the count with the label still at "---".
        if (!(frame->frameTime() > 0.0))
            return;
        if (!harmonizeFrame(frame))
            return;
        const ZeSpectrum::Partial *p = m_harmonicGrid.partials();
        for (int i = 0; i < m_harmonicGrid.count(); ++i) {
            m_harmonicSums[size_t(i)] += p[i].amplitude;
            m_maxSum = std::max(m_maxSum, m_harmonicSums[size_t(i)]);
        }
    }
    // The limit is relative to the largest sum: with a largest sum of 8 and a threshold of 0.5, it
    // is 8 / 256 = 0.03125.
    const double limit = m_maxSum * std::pow(m_filterThreshold, 8.0);
    const auto passing = std::count_if(m_harmonicSums.begin(), m_harmonicSums.end(),
                                       [limit](float v) { return v >= limit; });
    m_harmonicCountLabel->setText(QString::number(qint64(passing)));
}

QVector<int> ZeSpectrumGraphView::selectHarmonics(int k) const
{
    QVector<int> chosen;
    if (k < 1 || k > MaxHarmonics)
        return chosen;
    // Only harmonics of the grid can be exported.
    const int n = std::min(m_harmonicGrid.count(), MaxHarmonics);
    std::vector<bool> taken(size_t(std::max(n, 0)), false);
    // Each round takes the largest sum not yet taken; the strict comparison gives ties to the
    // lower index. Sums 0, 5, 9, 5 with k = 2 choose index 2, then 1, and are returned as 1, 2.
    for (int round = 0; round < k; ++round) {
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (!taken[size_t(i)] && m_harmonicSums[size_t(i)] > 0.0f
                && (best < 0 || m_harmonicSums[size_t(i)] > m_harmonicSums[size_t(best)]))
                best = i;
        }
        if (best < 0)
            return {}; // fewer than k with a positive sum
        taken[size_t(best)] = true;
        chosen.append(best);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

bool ZeSpectrumGraphView::exportSample()
{
    m_exportError.clear();
    bool ok = false;
    const int k = m_partialCountEdit->text().trimmed().toInt(&ok);
    if (!ok || k < 1 || k > MaxHarmonics)
        return false;
    ZeSpectrumSample *s = m_sample.data();
    if (!s || s->channelCount() < 1 || s->frameCount() < 1)
        return false;
    // Chosen before asking for a file, so a count that cannot be met ends here without a dialog.
    // The choice rests on the shown channel's sums and is used for all channels.
    const QVector<int> selected = selectHarmonics(k);
    if (selected.isEmpty())
        return false;
    const QString path = chooseSaveFile(this, tr("Save Spectrum Sample"), QString(), QStringLiteral("*.sssamp"));
    if (path.isEmpty())
        return false;

    const int channels = s->channelCount();
    const int frames = s->frameCount();
    ZeSpectrumSampleHeader header = s->header();
    header.setPeak(m_maxSum);
    header.setBaseFrequency(m_baseFrequency);
    header.setPartialCount(k);
    // The counts of what is really written: every channel, and (set again
    // at the end) the frames written, so a cancelled export still loads.
    header.setChannelCount(channels);
    header.setFrameCount(0);

    // Written beside the target and moved over it when done: a failed
    // write leaves any file already there as it was, and a link there is
    // not followed to whatever it points at.
    QSaveFile file;
    if (!openSaveFile(file, path, ZeLinks::Refuse, &m_exportError))
        return false;
    if (file.write(header.data(), ZeSpectrumSampleHeader::Size) != ZeSpectrumSampleHeader::Size) {
        abandonSave(file, &m_exportError);
        return false;
    }
    // processEvents() in the loop can delete this view. The loop tests self before touching the
    // member m_sample, and the code after it works on locals and reaches members only while self
    // is set.
    const QPointer<ZeSpectrumGraphView> self(this);
    std::unique_ptr<ZeProgressDialog> dialog = openProgressDialog(tr("exporting..."), tr("Abort"), 0, frames);
    // One record holds a frame: k partials of the first channel, then k of the next. With k = 32
    // and two channels that is 64 partials, the second channel starting at index 32.
    std::vector<ZeSpectrum::Partial> record(size_t(k) * size_t(channels));
    std::vector<char> stored(record.size() * sizeof(ZeSpectrum::Partial));
    int written = 0;
    for (int f = 0; f < frames; ++f) {
        dialog->setValue(f);
        QCoreApplication::processEvents();
        // The events may have closed this view or let go of the sample.
        if (dialog->wasCanceled() || !self || !m_sample)
            break;
        for (int c = 0; c < channels; ++c) {
            // The next channel overwrites the grid, so the chosen partials are copied out at once.
            harmonizeFrame(s->frame(c, f));
            const ZeSpectrum::Partial *grid = m_harmonicGrid.partials();
            for (int j = 0; j < k; ++j)
                record[size_t(c) * size_t(k) + size_t(j)] = grid[selected[j]];
        }
        ZeSpectrumSampleFile::encodePartials(record.data(), int(record.size()), stored.data());
        const qint64 bytes = qint64(stored.size());
        if (file.write(stored.data(), bytes) != bytes) {
            abandonSave(file, &m_exportError);
            return false;
        }
        ++written;
    }
    if (written == 0) {
        file.cancelWriting(); // nothing a reader could load
        return false;
    }
    // Goes back to the start to replace the provisional count of 0. The header has a fixed size,
    // so the records behind it stay in place.
    header.setFrameCount(written);
    if (!file.seek(0) || file.write(header.data(), ZeSpectrumSampleHeader::Size) != ZeSpectrumSampleHeader::Size) {
        abandonSave(file, self ? &m_exportError : nullptr);
        return false;
    }
    dialog->setValue(frames);
    if (!commitWhole(file, self ? &m_exportError : nullptr))
        return false;
    if (self)
        recount(); // the grid served the export; the sums stay those of the channel shown
    return true;
}

void ZeSpectrumGraphView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area(0, TopStrip, width(), height() - TopStrip);
    painter.fillRect(area, QColor(40, 40, 48));
    const int n = std::min(m_harmonicGrid.count(), MaxHarmonics);
    if (n <= 0 || area.width() <= 0 || area.height() <= 0 || !(m_maxSum > 0.0f))
        return;
    // Harmonic i sits at its frequency, shifted by the frequency offset and
    // stretched by the horizontal zoom; heights relative to the largest sum.
    const double span = HighestHarmonic * std::max(0.0001, m_xZoom);
    const double pixelsPerHz = area.width() / span;
    // The same formula as in recount(), so the bars coloured as passing are judged by the limit
    // used for the count.
    const double limit = m_maxSum * std::pow(m_filterThreshold, 8.0);
    const double barWidth = std::max(1.0, m_baseFrequency * pixelsPerHz - 1.0);
    for (int i = 1; i < n; ++i) {
        const double x = (i * m_baseFrequency - m_frequencyOffset) * pixelsPerHz;
        if (x + barWidth < 0.0)
            continue;
        // x grows with i, so once a bar starts beyond the right edge all later ones do too.
        if (x >= area.width())
            break;
        // A sum at a quarter of the largest with a zoom of 0.5 fills half the height; anything
        // above full height is cut off there.
        const double level = std::min(1.0, m_harmonicSums[size_t(i)] / m_maxSum / m_yZoom);
        const int h = int(level * area.height());
        const bool passes = m_harmonicSums[size_t(i)] >= limit;
        if (m_filterEnabled && !passes)
            continue;
        // QRect::bottom() is the last row inside the area, so 1 is added to make the bar end at
        // the lower edge.
        painter.fillRect(QRectF(x, area.bottom() + 1 - h, barWidth, h),
                         passes ? QColor(120, 220, 120) : QColor(110, 110, 130));
    }
    // The count threshold as a line.
    const double lineLevel = std::min(1.0, limit / m_maxSum / m_yZoom);
    painter.setPen(QColor(230, 200, 80));
    const int y = area.bottom() - int(lineLevel * area.height());
    painter.drawLine(0, y, area.width() - 1, y);
    painter.setPen(Qt::white);
    const QString info = tr("%1 Hz, %2 harmonics").arg(m_baseFrequency).arg(n);
    painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignRight, info);
    // Where the time offset points within the sample.
    if (ZeSpectrumSample *s = m_sample.data()) {
        // Scaled by the last index, so the offset 1 names the last frame: 0.5 of 101 frames is
        // index 50, shown as 51.
        const int frame = int(std::clamp(m_timeOffset, 0.0, 1.0) * std::max(0, s->frameCount() - 1));
        painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignLeft,
                         tr("frame %1 of %2").arg(frame + 1).arg(s->frameCount()));
    }
}
