/*
 * Tests the transport through its numbered values: a test sets a value, then checks the
 * transport's state, the values that follow from it, the calls a listener received and the clock.
 * Nothing here depends on real time. The clock's position, the milliseconds and the Control key
 * change only when a test or the transport sets them, and a test that moves the time or the clock
 * must call tick() before the transport can notice.
 */
#include <gtest/gtest.h>

#include <QTimerEvent>

#include <vector>

#include "core/QGuiValue.h"
#include "spectral/ZeTransport.h"

namespace {

// Appends what it is told, so a test can check the order and number of calls as well as the last
// value. The two may-flags are the answers it gives when asked for permission, and a test can turn
// them off midway.
struct Recorder : ZeTransportListener {
    int started = 0;
    std::vector<double> positions;
    std::vector<double> tempos;
    std::vector<std::pair<int, int>> signatures;
    std::vector<bool> loops;
    std::vector<bool> records;
    bool mayPlay = true;
    bool mayRecord = true;
    void transportStarted() override { ++started; }
    void transportPositionChanged(double s) override { positions.push_back(s); }
    void transportLoopChanged(double, double, bool active) override { loops.push_back(active); }
    void transportTempoChanged(double bpm) override { tempos.push_back(bpm); }
    void transportTimeSignatureChanged(int n, int d) override { signatures.emplace_back(n, d); }
    void transportRecordChanged(bool on) override { records.push_back(on); }
    bool transportMayStartPlaying() override { return mayPlay; }
    bool transportMayRecord() override { return mayRecord; }
};

// Stands still even while running. startAt() notes the requested start without touching the
// position, so a test can tell the two apart.
struct FakeClock : ZePlayClock {
    double at = 0.0;
    double startedAt = -1.0;
    bool running = false;
    double position() const override { return at; }
    void setPosition(double s) override { at = s; }
    void startAt(double s) override { startedAt = s; running = true; }
    void stop() override { running = false; }
};

// A transport whose milliseconds and Control key the test sets.
class TestTransport : public ZeTransport
{
public:
    int64_t now = 1000;
    bool control = false;
    void tick()
    {
        // Runs one timer step by hand. It passes no event, so timerEvent() must not read its
        // argument.
        timerEvent(nullptr);
    }

protected:
    int64_t currentTimeMs() const override { return now; }
    bool controlKeyHeld() const override { return control; }
};

class Transport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        transport.addListener(&recorder);
        transport.setClock(&clock);
    }
    // Goes through the value object, so the transport's own handling of a changed value runs, not
    // just a setter.
    void set(int id, double v) { transport.valueById(id)->setValue(v); }
    double get(int id) { return transport.valueById(id)->value(); }

    TestTransport transport;
    Recorder recorder;
    FakeClock clock;
};

} // namespace

TEST_F(Transport, TempoIsClampedAndItsDerivedFieldsFollow)
{
    struct Case { double in, bpm, secondsPerBeat; };
    // Tempos are held between 1 and 300. For example, 500 becomes 300, so a beat lasts 60 / 300 =
    // 0.2 seconds.
    for (const Case &k : {Case{0.0, 1.0, 60.0}, Case{-20.0, 1.0, 60.0}, Case{500.0, 300.0, 0.2},
                          Case{120.0, 120.0, 0.5}, Case{90.0, 90.0, 60.0 / 90.0}}) {
        set(ZeTransport::TempoId, k.in);
        EXPECT_DOUBLE_EQ(transport.tempo(), k.bpm) << k.in;
        EXPECT_DOUBLE_EQ(get(ZeTransport::TempoId), k.bpm) << k.in;
        EXPECT_DOUBLE_EQ(transport.secondsPerBeat(), k.secondsPerBeat) << k.in;
        EXPECT_DOUBLE_EQ(transport.beatsPerSecond(), k.bpm / 60.0) << k.in;
        // At 120 bpm this is 0.25 / (2 * 120), about 0.00104.
        EXPECT_DOUBLE_EQ(transport.tickFactor(), 0.25 / (k.bpm / 60.0 * 120.0)) << k.in;
        ASSERT_FALSE(recorder.tempos.empty());
        EXPECT_DOUBLE_EQ(recorder.tempos.back(), k.bpm);
    }
}

TEST_F(Transport, TimeSignatureSetsSixteenthsPerBeat)
{
    struct Case { double denominator, sixteenths; };
    // The result is 16 / denominator held between 0.5 and 8: 64 would give 0.25 and is raised to
    // 0.5, while 1 would give 16 and is lowered to 8. Zero and negative denominators count as the
    // low end, and 1e300, far beyond an int, must still end up at the high end.
    for (const Case &k : {Case{2, 8}, Case{4, 4}, Case{8, 2}, Case{16, 1}, Case{32, 0.5}, Case{64, 0.5},
                          Case{1, 8}, Case{0, 8}, Case{-4, 8}, Case{1e300, 0.5}}) {
        set(ZeTransport::DenominatorId, k.denominator);
        EXPECT_DOUBLE_EQ(transport.sixteenthsPerBeat(), k.sixteenths) << k.denominator;
    }
    set(ZeTransport::NumeratorId, 3.0);
    set(ZeTransport::DenominatorId, 8.0);
    ASSERT_FALSE(recorder.signatures.empty());
    // Only the last call is checked, since numerator and denominator are set one after the other.
    EXPECT_EQ(recorder.signatures.back(), std::make_pair(3, 8));
}

TEST_F(Transport, MarkersAndTheLoop)
{
    set(ZeTransport::Marker2Id, 4.0);
    set(ZeTransport::Marker1Id, 1.0);
    set(ZeTransport::LoopId, 1.0);
    EXPECT_TRUE(transport.isLoopActive()); // the loop end lies beyond the position
    EXPECT_TRUE(recorder.loops.back());

    // Playing into the loop end goes back to the loop start.
    set(ZeTransport::PlayId, 1.0);
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_TRUE(transport.isLoopActive());
    // Just past the loop end at 4.0. The overshoot of 0.1 is dropped: the position becomes exactly
    // 1.0, not 1.1.
    clock.at = 4.1;
    transport.tick();
    EXPECT_DOUBLE_EQ(transport.position(), 1.0);
    // The clock must be moved as well, or the next tick would read a time beyond the loop end
    // again.
    EXPECT_DOUBLE_EQ(clock.at, 1.0);

    // "Marker2" below "Marker1" switches the loop off.
    set(ZeTransport::Marker2Id, 0.5);
    EXPECT_EQ(get(ZeTransport::LoopId), 0.0);
    EXPECT_FALSE(transport.isLoopActive());
    EXPECT_FALSE(recorder.loops.back());
    EXPECT_DOUBLE_EQ(transport.marker(2), 0.5);

    // The first exclusive switch clears the loop value on every loop update.
    set(ZeTransport::ExclusiveSwitch2Id, 1.0);
    set(ZeTransport::ExclusiveSwitch1Id, 1.0);
    // Turning on one exclusive switch turns off the other.
    EXPECT_EQ(get(ZeTransport::ExclusiveSwitch2Id), 0.0);
    set(ZeTransport::Marker2Id, 9.0);
    set(ZeTransport::LoopId, 1.0);
    // With the markers at 1.0 and 9.0 the loop would be valid, so it is the switch that clears the
    // value.
    EXPECT_EQ(get(ZeTransport::LoopId), 0.0);

    // Go to a marker; with Control held, the marker takes the position instead.
    set(ZeTransport::Marker3Id, 7.0);
    set(ZeTransport::GoToMarker1Id + 2, 1.0);
    // The marker ids are consecutive, so adding 2 to the first one goes to marker 3.
    EXPECT_DOUBLE_EQ(transport.position(), 7.0);
    EXPECT_TRUE(transport.isPlaying()); // played on
    transport.control = true;
    set(ZeTransport::GoToMarker1Id + 3, 1.0);
    // Marker 4 takes 7.0, the position reached by the jump before.
    EXPECT_DOUBLE_EQ(transport.marker(4), 7.0);
    EXPECT_DOUBLE_EQ(get(ZeTransport::Marker4Id), 7.0);
}

TEST_F(Transport, PlayStopAndTheStopValue)
{
    transport.seek(5.0);
    EXPECT_DOUBLE_EQ(clock.at, 5.0);
    EXPECT_DOUBLE_EQ(get(ZeTransport::PositionTimeId), 5.0);
    set(ZeTransport::PlayId, 1.0);
    EXPECT_EQ(recorder.started, 1);
    // The clock is asked to start 0.1 after the position of 5.0.
    EXPECT_DOUBLE_EQ(clock.startedAt, 5.1); // the default pre-roll
    EXPECT_EQ(get(ZeTransport::StopId), 0.0);
    clock.at = 8.0;
    transport.tick();
    EXPECT_DOUBLE_EQ(get(ZeTransport::PositionTimeId), 8.0);

    // Stop returns to where playing started.
    set(ZeTransport::StopId, 1.0);
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_FALSE(clock.running);
    // Back to 5.0, neither the 8.0 reached nor the 5.1 given to the clock.
    EXPECT_DOUBLE_EQ(transport.position(), 5.0);
    EXPECT_EQ(get(ZeTransport::PlayId), 0.0);

    // Released while stopped, the stop value goes back to 1 without running
    // its handler again (which would have returned to zero).
    const size_t seeks = recorder.positions.size();
    set(ZeTransport::StopId, 0.0);
    EXPECT_EQ(get(ZeTransport::StopId), 1.0);
    EXPECT_DOUBLE_EQ(transport.position(), 5.0);
    // The count would also reveal a seek that ended at the same position.
    EXPECT_EQ(recorder.positions.size(), seeks);

    // A listener may refuse to start.
    recorder.mayPlay = false;
    set(ZeTransport::PlayId, 1.0);
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(get(ZeTransport::PlayId), 0.0);
    // The refused start isn't announced, so the count stays at the one from the first play.
    EXPECT_EQ(recorder.started, 1);

    // Return to zero.
    set(ZeTransport::ReturnToZeroId, 1.0);
    EXPECT_DOUBLE_EQ(transport.position(), 0.0);
}

TEST_F(Transport, WindingSeeksInHalfSecondsAndRepeats)
{
    transport.seek(0.2);
    set(ZeTransport::RewindId, 1.0);
    // A step of 0.5 back from 0.2 would land at -0.3.
    EXPECT_DOUBLE_EQ(transport.position(), 0.0); // never below zero
    EXPECT_TRUE(transport.isWinding());
    set(ZeTransport::RewindId, 0.0);
    EXPECT_FALSE(transport.isWinding());

    set(ZeTransport::ForwardId, 1.0);
    // The first step comes with the press itself, before any tick.
    EXPECT_DOUBLE_EQ(transport.position(), 0.5);
    transport.now += 400; // before the repeat delay: no step
    transport.tick();
    EXPECT_DOUBLE_EQ(transport.position(), 0.5);
    transport.now += 100; // 500 ms held: a step, then one every 100 ms
    transport.tick();
    EXPECT_DOUBLE_EQ(transport.position(), 1.0);
    // 550 ms held, halfway to the next step, which is due at 600 ms.
    transport.now += 50;
    transport.tick();
    EXPECT_DOUBLE_EQ(transport.position(), 1.0);
    transport.now += 50;
    transport.tick();
    EXPECT_DOUBLE_EQ(transport.position(), 1.5);
    set(ZeTransport::ForwardId, 0.0);
    EXPECT_FALSE(transport.isWinding());

    // Winding while playing plays on afterwards.
    set(ZeTransport::PlayId, 1.0);
    set(ZeTransport::ForwardId, 1.0);
    // Winding suspends playing, and the release below resumes it without a new play command.
    EXPECT_FALSE(transport.isPlaying());
    set(ZeTransport::ForwardId, 0.0);
    EXPECT_TRUE(transport.isPlaying());
}

TEST_F(Transport, PositionFractionSeeksAndDraggingWaitsForTheRelease)
{
    transport.setProjectEnd(100.0);
    set(ZeTransport::PositionFractionId, 0.25);
    // The fraction is taken of the project end: 0.25 * 100 = 25 seconds.
    EXPECT_DOUBLE_EQ(transport.position(), 25.0);

    QGuiValue *fraction = transport.valueById(ZeTransport::PositionFractionId);
    fraction->startEdit();
    EXPECT_TRUE(transport.isAdjusting());
    fraction->setValue(0.5);
    // During the edit the real position holds still while the time display already shows 0.5 * 100
    // = 50.
    EXPECT_DOUBLE_EQ(transport.position(), 25.0);
    EXPECT_DOUBLE_EQ(get(ZeTransport::PositionTimeId), 50.0); // the displays follow
    fraction->endEdit();
    EXPECT_FALSE(transport.isAdjusting());
    // Ending the edit carries out the seek, on the clock too.
    EXPECT_DOUBLE_EQ(transport.position(), 50.0);
    EXPECT_DOUBLE_EQ(clock.at, 50.0);
}

TEST_F(Transport, RecordAsksEveryListener)
{
    recorder.mayRecord = false;
    set(ZeTransport::RecordId, 1.0);
    EXPECT_FALSE(transport.isRecording());
    // A refused request puts the value back to 0, so it can be set to 1 again below.
    EXPECT_EQ(get(ZeTransport::RecordId), 0.0);
    recorder.mayRecord = true;
    set(ZeTransport::RecordId, 1.0);
    EXPECT_TRUE(transport.isRecording());
    set(ZeTransport::RecordId, 0.0);
    EXPECT_FALSE(transport.isRecording());
    // Exactly two calls: the refused attempt must not reach the listeners as a change.
    EXPECT_EQ(recorder.records, (std::vector<bool>{true, false}));
}
