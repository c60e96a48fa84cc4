#pragma once

// What the program and its output helper (ulmisynth-output) say to each
// other. The helper is the only process of ours that calls PortAudio: a
// sound library that hangs, spins or aborts takes only the helper with it,
// and the program never waits for it.
//
// The helper starts with three descriptors: kControlFd, a sequenced-packet
// socket that carries the messages below (one message per packet); kRingFd,
// a shared memory area holding a Ring; kWakeFd, an event counter the helper
// bumps each time it took blocks, so the program's thread that fills the
// ring sleeps until there is room, and every 50 ms while no callback came
// for a tenth of a second, so that thread notices a stopped stream even
// while it rests on an empty ring (not once the stream is stopped for a
// rest: Pause). Everything is fixed-width and the helper checks every
// size it is given.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ZeOutputProtocol {

constexpr int kControlFd = 3;
constexpr int kRingFd = 4;
constexpr int kWakeFd = 5;

constexpr uint32_t kMagic = 0x554c4f32; // "ULO2"
constexpr int32_t kFrames = 512; // frames of one block
// Blocks one callback plays: each callback wakes the helper, and through a
// sound server's client library once more, so fewer and longer ones cost
// the playing program less (21 ms at 48 kHz is still short next to the
// server's buffer).
constexpr int32_t kCallbackBlocks = 2;
constexpr int32_t kCallbackFrames = kFrames * kCallbackBlocks;
constexpr int32_t kMaxChannels = 8;
// Blocks the ring holds: the program's lead over the device. The callback
// plays silence when the ring is empty, so this, not the device's buffer,
// is what a busy machine's delays must fit in (85 ms at 48 kHz).
constexpr int32_t kSlots = 8;
static_assert(kSlots % kCallbackBlocks == 0, "a callback's blocks lie whole in the ring");
constexpr int32_t kNameBytes = 64;
constexpr int32_t kReasonBytes = 160;
constexpr int32_t kMaxRates = 16;
constexpr int32_t kMaxEntries = 60;

// The rates a device is asked about, as the host's own list has them.
constexpr double kStandardRates[] = {11025, 22050, 32000, 44100, 48000, 64000, 88200,
                                     96000, 128000, 176400, 192000, 352800, 384000};
static_assert(sizeof kStandardRates / sizeof kStandardRates[0] <= static_cast<size_t>(kMaxRates), "rates fit");

// The PortAudio default output's entry, and the host API of JACK as
// PortAudio names it.
constexpr const char *kDefaultName = "PortAudio Default Output";
constexpr const char *kJackHostApi = "JACK Audio Connection Kit";

enum class Kind : uint32_t {
    // program -> helper
    List = 1,  // list the devices, then end
    Play = 2,  // open the entry named, answer Ready or Failed, then wait
    Start = 3, // start the stream
    Rate = 4,  // reopen the stream at another rate
    // The program rests: once the ring and the device have played out,
    // and a while later, the stream stops (not on JACK); Start starts it.
    Pause = 5,
    // helper -> program
    Entry = 100,    // one device of a list
    ListDone = 101, // the list is complete
    Ready = 102,    // the entry is open (not started)
    Failed = 103,   // what was asked could not be done; reason says why
    Playing = 104,  // the stream's first callback came
    Resumed = 105,  // callbacks came again after a pause
    Ended = 106     // the stream ended by itself
};

struct Message {
    uint32_t magic = kMagic;
    Kind kind = Kind::Failed;
    // Entry, Ready: the stream's channels and the device's own count.
    int32_t channels = 0;
    int32_t reportedChannels = 0;
    // Entry, Ready: the standard rates the device takes. Ready, Rate: rate.
    int32_t rateCount = 0;
    double rates[kMaxRates] = {};
    double rate = 0.0;
    // Ready: the stream's output latency in frames.
    int32_t latencyFrames = 0;
    // Play, List: whether the JACK library may be used at all.
    uint32_t allowJack = 0;
    // Entry: 1 for the default output's entry.
    uint32_t isDefault = 0;
    // ListDone: 1 when no other list follows.
    uint32_t last = 0;
    // Entry, Play: the entry's name; Failed: the reason. Always terminated.
    char name[kNameBytes] = {};
    char reason[kReasonBytes] = {};
};

// The shared area: the program writes blocks (interleaved, the stream's
// channel count, already clamped), the helper's callback reads them. One
// writer and one reader, each index moved only by its side.
struct Ring {
    std::atomic<uint64_t> written{0};   // blocks written, by the program
    std::atomic<uint64_t> read{0};      // blocks played, by the helper
    std::atomic<uint64_t> callbacks{0}; // callbacks so far, played or empty
    std::atomic<uint32_t> channels{0};  // set before the stream starts
    uint32_t reserved = 0;
    float blocks[kSlots][kFrames * kMaxChannels];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the ring needs lock-free 64-bit counters");
constexpr size_t kRingBytes = sizeof(Ring);

} // namespace ZeOutputProtocol
