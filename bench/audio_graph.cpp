// Loading a large audio graph from its document (the node tree, then the
// rebuild of its links), the rebuild on its own, and deleting the graph
// again, for a chain of gains into the output and for a fan-in of many
// gains onto one. Shape 0 is the chain, 1 the fan-in; n is the number of
// processes besides the output.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDomDocument>

#include <map>
#include <utility>

#include "app/UlmiFactories.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioSys.h"

namespace {

void setIntAttribute(QDomElement element, const QString &name, int value)
{
    element.firstChildElement(QStringLiteral("properties")).setAttribute(name, value);
}

// The document of a graph as a save writes it. One process and one record
// written by the graph itself serve as the patterns that are copied.
QDomDocument buildDocument(int shape, int n)
{
    auto *pattern = new ZeAudioGraph;
    auto *gain = new ZeGainProcess;
    pattern->addChild(gain);
    gain->setGraphId(2);
    pattern->addChild(new ZeAudioGraphConnection(2, ZeAudioGraph::outputId, 0));
    QDomDocument doc = pattern->createDocument(QStringLiteral("ZeDocument"));
    pattern->release();

    QDomElement graph = doc.documentElement().firstChildElement();
    const QDomElement processPattern = graph.firstChildElement().nextSiblingElement();
    const QDomElement linkPattern = processPattern.nextSiblingElement();
    graph.removeChild(processPattern);
    graph.removeChild(linkPattern);
    auto addProcess = [&](int id) {
        QDomElement e = processPattern.cloneNode(true).toElement();
        setIntAttribute(e, QStringLiteral("iD"), id);
        graph.appendChild(e);
    };
    auto addLink = [&](int source, int target) {
        QDomElement e = linkPattern.cloneNode(true).toElement();
        setIntAttribute(e, QStringLiteral("sourceID"), source);
        setIntAttribute(e, QStringLiteral("targetID"), target);
        graph.appendChild(e);
    };
    // Ids 2 .. n + 1; the chain runs 2 -> 3 -> ... -> n + 1 -> output, the
    // fan-in has 3 .. n + 1 feeding 2, which feeds the output.
    for (int id = 2; id <= n + 1; ++id)
        addProcess(id);
    for (int id = 2; id <= n + 1; ++id) {
        if (shape == 0)
            addLink(id, id == n + 1 ? ZeAudioGraph::outputId : id + 1);
        else
            addLink(id, id == 2 ? ZeAudioGraph::outputId : 2);
    }
    return doc;
}

const QDomDocument &document(int shape, int n)
{
    static std::map<std::pair<int, int>, QDomDocument> made;
    auto it = made.find({shape, n});
    if (it == made.end())
        it = made.emplace(std::make_pair(shape, n), buildDocument(shape, n)).first;
    return it->second;
}

ZeAudioGraph *tree(const QDomDocument &doc)
{
    return qobject_cast<ZeAudioGraph *>(ZeNode::createTreeFromDocument(doc, nullptr));
}

ZeAudioGraph *load(const QDomDocument &doc)
{
    ZeAudioGraph *g = tree(doc);
    if (g)
        g->rebuildAfterLoad();
    return g;
}

bool wellBuilt(ZeAudioGraph *g, int n)
{
    return g && g->output() && g->output()->sourceCount() == 1 && g->processes().size() == n + 1;
}

void BM_GraphLoad(benchmark::State &state)
{
    const int shape = int(state.range(0));
    const int n = int(state.range(1));
    ZeAudioSys sys(nullptr, false);
    const QDomDocument &doc = document(shape, n);
    for (auto _ : state) {
        ZeAudioGraph *g = load(doc);
        state.PauseTiming();
        if (!wellBuilt(g, n))
            state.SkipWithError("graph not built");
        if (g)
            g->release();
        state.ResumeTiming();
    }
}

void BM_GraphRebuild(benchmark::State &state)
{
    const int shape = int(state.range(0));
    const int n = int(state.range(1));
    ZeAudioSys sys(nullptr, false);
    const QDomDocument &doc = document(shape, n);
    for (auto _ : state) {
        state.PauseTiming();
        ZeAudioGraph *g = tree(doc);
        state.ResumeTiming();
        if (g)
            g->rebuildAfterLoad();
        state.PauseTiming();
        if (!wellBuilt(g, n))
            state.SkipWithError("graph not built");
        if (g)
            g->release();
        state.ResumeTiming();
    }
}

void BM_GraphDelete(benchmark::State &state)
{
    const int shape = int(state.range(0));
    const int n = int(state.range(1));
    ZeAudioSys sys(nullptr, false);
    const QDomDocument &doc = document(shape, n);
    for (auto _ : state) {
        state.PauseTiming();
        ZeAudioGraph *g = load(doc);
        if (!wellBuilt(g, n))
            state.SkipWithError("graph not built");
        state.ResumeTiming();
        if (g)
            g->release();
    }
}

void shapes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"shape", "n"});
    b->Args({0, 10000})->Args({0, 40000})->Args({1, 5000});
    // Each iteration builds or deletes a whole graph untimed as well: a
    // fixed count keeps the run short.
    b->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_GraphLoad)->Apply(shapes);
BENCHMARK(BM_GraphRebuild)->Apply(shapes);
BENCHMARK(BM_GraphDelete)->Apply(shapes);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installApplicationFactory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
