// The audio thread allocates nothing: a small graph renders many cycles
// while every heap allocation of the program is counted.
#include <gtest/gtest.h>

#include "audio/ZeNoiseGenerator.h"
#include "audio/support/FakeAudioSystem.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}

void *operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

TEST(RealTime, RenderingAllocatesNothing)
{
    FakeAudioSystem fake;
    auto *noise = new ZeNoiseGenerator;
    auto *pink = new ZeNoiseGenerator;
    pink->valueById(2)->setValue(1.0);
    auto *meter = new ZeGainVu;
    auto *out = new ZeAudioProcess(nullptr, nullptr);
    auto *insert = new ZeGainVu;
    meter->addSource(noise);
    meter->addSource(pink);
    out->addSource(meter);
    out->addSource(noise); // pulled twice in one cycle
    out->setInsert(insert, 3);
    fake.sys->setBlockSize(512);

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 2000; ++i) {
        fake.sys->tick();
        out->process();
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_NE(out->channelData(0)[17], 0.0f);

    out->release();
    meter->release();
    noise->release();
    pink->release();
}
