// Cost of the document gate: refusing documents that hide their markup in
// UTF-7 (deep nesting, entity expansion) at the presets' and the drop's
// size, and reading the documents the program itself reads.
#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QFile>

#include "app/UlmiSynthPresets.h"
#include "controls/QGuiButtons.h"
#include "controls/ZeControlKit.h"
#include "controls/ZeGuiPanel.h"
#include "core/ZeNode.h"
#include "support/hostile_markup.h"

namespace {

using hostiledocs::nested;
using hostiledocs::utf7Document;

QString entities(int length, int uses)
{
    return hostiledocs::entityDeclaration(QStringLiteral("a"), length) + "<a>" + hostiledocs::entityReferences(uses)
           + "</a>";
}

// The markup is encoded once before the loop, so the timing covers only the call that has to
// refuse it. A result other than Unreadable marks the benchmark as failed, which keeps a cheap
// acceptance from passing as a fast refusal.
void presetsRefused(benchmark::State &state, const QString &markup)
{
    const QByteArray bytes = utf7Document(markup);
    for (auto _ : state) {
        UlmiSynthPresets *read = nullptr;
        if (UlmiSynthPresets::readDocument(bytes, &read) != UlmiSynthPresets::ReadResult::Unreadable)
            state.SkipWithError("accepted");
    }
    // Counts the encoded bytes handed to the reader, not the characters of the markup.
    state.counters["bytes"] = bytes.size();
}

// Here true from parseDocument is the failure, the reverse of BM_ReadShippedLayout. The
// QDomDocument is new in every pass, so its construction and destruction are timed too.
void dropRefused(benchmark::State &state, const QString &markup)
{
    const QByteArray bytes = utf7Document(markup);
    for (auto _ : state) {
        QDomDocument document;
        if (ZeNode::parseDocument(bytes, QString(), document, QDragButton::MaxDropBytes, true))
            state.SkipWithError("accepted");
    }
    state.counters["bytes"] = bytes.size();
}

void BM_PresetsNested100000(benchmark::State &state) { presetsRefused(state, nested(100000)); }
// The same markup in UTF-8: the gate reads it to the first level too deep.
void BM_PresetsNested100000Utf8(benchmark::State &state)
{
    const QByteArray bytes = nested(100000).toUtf8();
    for (auto _ : state) {
        UlmiSynthPresets *read = nullptr;
        if (UlmiSynthPresets::readDocument(bytes, &read) != UlmiSynthPresets::ReadResult::Unreadable)
            state.SkipWithError("accepted");
    }
    state.counters["bytes"] = bytes.size();
}
void BM_PresetsEntity4000x200000(benchmark::State &state) { presetsRefused(state, entities(4000, 200000)); }
void BM_DropNested30000(benchmark::State &state) { dropRefused(state, nested(30000)); }
void BM_DropEntity4000x60000(benchmark::State &state) { dropRefused(state, entities(4000, 60000)); }

// The shipped layout every panel of the program is built from.
void BM_ReadShippedLayout(benchmark::State &state)
{
    initKitLayouts();
    QFile file(QStringLiteral(":/tinnitus.xml"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no layout");
        return;
    }
    // The whole file is in memory before the loop starts, so no pass includes file access.
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        QDomDocument document;
        if (!ZeNode::parseDocument(bytes, QString(), document, ZeGuiPanel::MaxDocumentBytes))
            state.SkipWithError("refused");
    }
    state.counters["bytes"] = bytes.size();
}

// A presets document of the largest size the program writes.
void BM_ReadLargestPresets(benchmark::State &state)
{
    auto *presets = new UlmiSynthPresets;
    // The index, padded to five digits, keeps the names distinct: i = 7 gives "00007_", 240 times
    // x and ".wav", 250 characters in all. The first arg puts in digits only, so it cannot create
    // a marker that the second would replace.
    for (int i = 0; i < UlmiSynthPresets::MaxPresets; ++i)
        presets->addPreset(QStringLiteral("%1_%2.wav").arg(i, 5, 10, QLatin1Char('0')).arg(QString(240, 'x')));
    // The bytes have to be taken before the children are deleted below, or the document would hold
    // no presets.
    const QByteArray bytes = presets->createDocument(QStringLiteral("UlmiSynthPresets")).toByteArray(1);
    presets->deleteChildren(QString());
    presets->release();
    for (auto _ : state) {
        UlmiSynthPresets *read = nullptr;
        if (UlmiSynthPresets::readDocument(bytes, &read) != UlmiSynthPresets::ReadResult::Ok) {
            // SkipWithError does not end a range-based loop by itself. Without the break, the
            // lines below would use a pointer that may still be null.
            state.SkipWithError("refused");
            break;
        }
        // Taking the presets down again is part of the measured time, in the same order as above:
        // first the children, then the object itself.
        read->deleteChildren(QString());
        read->release();
    }
    state.counters["bytes"] = bytes.size();
}

} // namespace

BENCHMARK(BM_PresetsNested100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresetsNested100000Utf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresetsEntity4000x200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DropNested30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DropEntity4000x60000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadShippedLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargestPresets)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
