#include "app/UlmiGenerator.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "app/TinnitusScale.h"
#include "spectral/ZeSpectrum.h"

namespace {
constexpr int MaxBins = 4096; // the largest frame the resynthesis renders

double numberOf(const QGuiValue *v, double fallback)
{
    if (!v)
        return fallback;
    const double x = v->value();
    return std::isfinite(x) ? x : fallback;
}

// The percent fields: "%" removed, a number clamped to 0..100; anything
// else (or a negative number) gives 0.
double percentFromText(const QString &text)
{
    QString t = text;
    t.remove(QLatin1Char('%'));
    bool ok = false;
    const double n = QGuiValue::numberFromText(t, &ok);
    if (!ok || n < 0.0)
        return 0.0;
    return std::min(n, 100.0) / 100.0;
}

struct PresetButton
{
    int id;
    double hz;
};
constexpr PresetButton kPresets[] = {{UlmiGenerator::Preset1kId, 1000.0},
                                     {UlmiGenerator::Preset2kId, 2000.0},
                                     {UlmiGenerator::Preset4kId, 4000.0},
                                     {UlmiGenerator::Preset8kId, 8000.0}};

// The preset a pitch within 1 Hz of it stands for, or none: such a pitch
// is played as the preset itself, so that a lit button always means
// exactly its pitch, whichever field the figure was typed into.
const PresetButton *presetNear(double hz)
{
    for (const PresetButton &b : kPresets)
        if (b.hz - 1.0 < hz && hz < b.hz + 1.0)
            return &b;
    return nullptr;
}
} // namespace

UlmiGenerator::UlmiGenerator() : ZeAudioValueContainer(nullptr, nullptr)
{
    setTypeName(QStringLiteral("UlmiGenerator"));
    setProcessName(QStringLiteral("Ulmi Generator"));
    setInstanceId(InstanceId);
    setBusType(2, 0);
    setProducesSpectrum(true);

    m_start = addValue(QStringLiteral("Start"), StartId, 0.0, true, false);
    m_type = addValue(QStringLiteral("Type"), TypeId, 0.0, true, false);
    m_type->setMenuItems({QCoreApplication::translate("UlmiGenerator", "Noise"),
                          QCoreApplication::translate("UlmiGenerator", "Beep / Hum")});
    m_type->setText(m_type->menuItems().first());
    m_volume = addValue(QStringLiteral("Volume"), VolumeId, 0.5, true, false);
    m_volume->setSquareLaw(true);
    m_volume->setTextProvider(this);
    m_frequency = addValue(QStringLiteral("Frequency"), FrequencyId, 0.5, true, false);
    m_frequency->setTextProvider(this);
    m_width = addValue(QStringLiteral("Width"), WidthId, 0.125, true, false);
    m_width->setTextProvider(this);
    addValue(QStringLiteral("1k"), Preset1kId, 0.0, true, false);
    addValue(QStringLiteral("2k"), Preset2kId, 0.0, true, false);
    addValue(QStringLiteral("4k"), Preset4kId, 0.0, true, false);
    addValue(QStringLiteral("8k"), Preset8kId, 0.0, true, false);

    for (auto &s : m_spectra)
        s = std::make_unique<ZeSpectrum>(DefaultBinCount, 1.0, 0.0);
    setBinCount(DefaultBinCount);
}

UlmiGenerator::~UlmiGenerator()
{
    prepareDestroy();
}

void UlmiGenerator::setBinCount(int n)
{
    if (n < 1 || n > MaxBins)
        return;
    // Frames of another size get arrays made beside their old ones, which a
    // cycle the lock gave up on may still be writing.
    std::array<ZeSpectrum, std::tuple_size<decltype(m_spectra)>::value> spares;
    for (size_t i = 0; i < spares.size(); ++i)
        if (m_spectra[i]->count() != n)
            spares[i].resize(n);
    lock();
    m_binCount = n;
    const double rate = sampleRate();
    m_binWidth = rate > 0.0 && std::isfinite(rate) ? rate / (2.0 * n) : 20.0;
    const ZeSpectrum format(n, 0.1, m_binWidth);
    for (size_t i = 0; i < spares.size(); ++i) {
        ZeSpectrum *s = m_spectra[i].get();
        if (s->count() != n) {
            s->swapArray(spares[i]);
            s->setChanged(false); // as a frame of another size starts
        }
        s->copyFormat(format);
        ZeSpectrum::Partial *p = s->partials();
        for (int j = 0; p && j < s->count(); ++j)
            p[j] = {0.0f, float(j * m_binWidth)};
    }
    unlock();
    retire([old = std::move(spares)] {});
}

void UlmiGenerator::sampleRateChanged()
{
    ZeAudioValueContainer::sampleRateChanged();
    // The bins stand for other frequencies now.
    setBinCount(m_binCount);
}

ZeSpectrum *UlmiGenerator::outputSpectrum(int channel, int)
{
    if (channel < 0 || channel >= int(m_spectra.size()))
        return nullptr;
    return m_spectra[size_t(channel)].get();
}

bool UlmiGenerator::process()
{
    if (!beginCycle())
        return hasOutput();
    if (!(numberOf(m_start, 0.0) > 0.0)) {
        if (m_clearRequested.exchange(false))
            clearSpectra();
        return endCycle(false);
    }
    const int channels = std::min(channelCount(), 2);
    for (int c = 0; c < channels; ++c) {
        ZeSpectrum *s = m_spectra[size_t(c)].get();
        ZeSpectrum::Partial *p = s->partials();
        for (int j = 0; p && j < s->count(); ++j)
            p[j] = {0.0f, float(j * m_binWidth)};
    }
    // Values are 0..1 by design; a stray number must not make the band loud.
    // A change reaches the band over about 20 ms, block by block.
    m_appliedVolume.follow(std::clamp(numberOf(m_volume, 0.0), 0.0, 1.0), ZeGainRamp::framesFor(sampleRate()));
    const double volume = m_appliedVolume.advance(blockSize());
    for (int c = 0; c < channels; ++c)
        generateBand(c, volume);
    return endCycle(true);
}

void UlmiGenerator::generateBand(int channel, double v)
{
    ZeSpectrum *s = m_spectra[size_t(channel)].get();
    ZeSpectrum::Partial *p = s->partials();
    const int count = std::min(s->count(), m_binCount);
    if (!p || count <= 0)
        return;
    const double d = m_binWidth;
    const double f = numberOf(m_frequency, 0.5);
    const double w = numberOf(m_width, 0.125);
    double lo = 0.0;
    double hi = 0.0;
    frequencyBandEdges(f, w, &lo, &hi);

    const double firstBin = std::trunc((lo + 0.49999 * d) / d);
    const double lastBin = std::trunc((hi + 0.49999 * d) / d);
    if (!(firstBin >= 0.0 && firstBin < count) || !(lastBin >= 0.0 && lastBin < count))
        return;
    const int first = int(firstBin);
    const int last = int(lastBin);
    const int n = last - first + 1;
    // Ten partials or more share the volume; a narrower band gets a tenth each.
    const double a = n < 10 ? v * 0.1 : v / n;

    const int type = int(std::trunc(numberOf(m_type, 0.0)));
    if (type == BeepHumType) {
        for (int j = first; j <= last; ++j)
            p[j].amplitude = float(a);
    } else if (type == NoiseType) {
        constexpr double scale = 1.0 / 32768.0;
        for (int j = 0; j < count; ++j) {
            if (j < first || j > last) {
                p[j].amplitude = 0.0f;
                continue;
            }
            const int r1 = m_random.next();
            const int r2 = m_random.next();
            p[j].amplitude = float(r1 * scale * 2.0 * a);
            p[j].frequency = float(j * d + d * (r2 * scale - 0.5));
        }
    }
}

void UlmiGenerator::clearSpectra()
{
    for (auto &s : m_spectra) {
        ZeSpectrum::Partial *p = s->partials();
        for (int j = 0; p && j < s->count(); ++j)
            p[j].amplitude = 0.0f;
    }
}

void UlmiGenerator::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const double v = value->value();
    switch (value->id()) {
    case StartId:
        if (v <= 0.0)
            m_clearRequested.store(true);
        break;
    case TypeId:
        value->setText(value->text());
        for (auto &s : m_spectra)
            s->setChanged(true);
        break;
    case FrequencyId: {
        const PresetButton *near = presetNear(normalizedToFrequency(v));
        const double exact = near ? frequencyToNormalized(near->hz) : v;
        if (v != exact) {
            // The change to the exact pitch lights the button in its turn;
            // a value that cannot take it lights none.
            value->setValue(exact);
            if (value->value() == exact)
                break;
            near = nullptr;
        }
        for (const PresetButton &b : kPresets)
            if (QGuiValue *button = valueById(b.id))
                button->setValue(&b == near ? 1.0 : 0.0);
        break;
    }
    case Preset1kId:
    case Preset2kId:
    case Preset4kId:
    case Preset8kId:
        if (v > 0.0)
            for (const PresetButton &b : kPresets)
                if (b.id == value->id())
                    m_frequency->setValue(frequencyToNormalized(b.hz));
        break;
    default:
        break;
    }
}

QWidget *UlmiGenerator::editor()
{
    // The "Generate" page's panel is made by the views; until one is open
    // there is none.
    return ZeAudioValueContainer::editor();
}

QString UlmiGenerator::valueToText(QGuiValue *value)
{
    if (!value)
        return QString();
    const double v = value->value();
    switch (value->id()) {
    case VolumeId:
        return QGuiValue::numberText(20.0 * std::log10(v), 'f', 2) + QStringLiteral(" dB");
    case FrequencyId:
        return QGuiValue::numberText(normalizedToFrequency(v), 'f', 3) + QStringLiteral(" Hz");
    default:
        return QStringLiteral("%1 %").arg(int(std::trunc(v * 100.0 + 0.499999)));
    }
}

void UlmiGenerator::textToValue(QGuiValue *value, const QString &text)
{
    // Our own display read back must not round the value it shows.
    if (!value || m_readingBack || text == valueToText(value))
        return;
    m_readingBack = true;
    QPointer<QGuiValue> read(value);
    bool ok = false;
    switch (value->id()) {
    case VolumeId: {
        const double g = parseDecibelText(text, &ok);
        if (ok)
            value->setValue(g);
        break;
    }
    case FrequencyId: {
        const double x = parseFrequencyText(text, &ok);
        if (ok)
            value->setValue(x);
        break;
    }
    default:
        value->setValue(percentFromText(text));
        break;
    }
    // The value's text is what its field and the ears' fields show: the
    // value in effect, whatever was typed.
    if (read)
        read->setText(valueToText(read));
    m_readingBack = false;
}
