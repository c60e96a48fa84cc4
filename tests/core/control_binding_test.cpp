/*
 * Ties controls to values and follows the traffic both ways: what is set on the control must reach
 * the value, and what changes in the value must reach the control's display hook. RecordingControl
 * logs the hook's calls, so a test compares the whole list and catches missing as well as doubled
 * deliveries. QPointer tells whether a private value has been deleted, and QSignalSpy and Receiver
 * count signals. Several tests clear the log after binding, because binding itself already shows
 * the value once.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include "core/QGuiControl.h"

namespace {

// Records every call of the display hook.
class RecordingControl : public QGuiControl
{
public:
    explicit RecordingControl(QGuiValue *model = nullptr) : QGuiControl(nullptr)
    {
        // Like the skinned controls: bind in the derived constructor so the
        // hook shows the value at once.
        if (model)
            setModel(model);
    }
    void valueChanged(double v) override { shown.push_back(v); }
    std::vector<double> shown;
};

// Stands for an outside object that wants the value's changes. Its Q_OBJECT sits in a source file,
// so the .moc include at the end is needed for the build.
class Receiver : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
public slots:
    void valueChanged(QGuiValue *) { ++calls; }
};

} // namespace

TEST(ControlBinding, WithoutModelWorksOnAPrivateValue)
{
    RecordingControl c;
    EXPECT_EQ(c.id(), 123456789);
    EXPECT_EQ(c.value(), 0.0);
    QPointer<QGuiValue> priv = c.baseControl()->privateValue();
    ASSERT_TRUE(priv);
    EXPECT_EQ(c.model(), priv.data());
    c.setValue(0.4);
    EXPECT_EQ(priv->value(), 0.4);
    EXPECT_EQ(c.value(), 0.4);
    // One entry only: the private value's initial 0.0 was never shown, just the change to 0.4.
    EXPECT_EQ(c.shown, std::vector<double>{0.4});
    // Binding a real model deletes the private value.
    QGuiValue m(5);
    c.setModel(&m);
    EXPECT_FALSE(priv);
}

TEST(ControlBinding, BindingShowsTheValueOnceAndEqualValuesCallNothing)
{
    QGuiValue m(5);
    m.setValue(0.3);
    RecordingControl c(&m);
    EXPECT_EQ(c.shown, std::vector<double>{0.3});
    EXPECT_EQ(c.id(), 5);
    c.setValue(0.3);
    EXPECT_EQ(c.shown.size(), 1u);
    c.setValue(0.8);
    EXPECT_EQ(m.value(), 0.8);
    m.setValue(0.1);
    // 0.3 came from binding, 0.8 through the control and 0.1 straight from the model; the repeated
    // 0.3 left no entry.
    EXPECT_EQ(c.shown, (std::vector<double>{0.3, 0.8, 0.1}));
}

TEST(ControlBinding, ModelGivenToTheMixInConstructorIsBound)
{
    QGuiValue m(8);
    m.setDefaultValue(0.25);
    QGuiControl c(&m);
    EXPECT_EQ(c.model(), &m);
    EXPECT_EQ(c.baseControl()->privateValue(), nullptr);
    EXPECT_EQ(c.defaultValue(), 0.25);
    c.setValue(0.6);
    EXPECT_EQ(m.value(), 0.6);
    c.setId(11);
    EXPECT_EQ(m.id(), 11);
    QSignalSpy start(&m, &QGuiValue::startEditSignal);
    QSignalSpy end(&m, &QGuiValue::endEditSignal);
    c.startEdit();
    EXPECT_TRUE(m.isEditing());
    c.endEdit();
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(end.count(), 1);
    Receiver r;
    c.connectModelTo(&r);
    m.setValue(0.2);
    EXPECT_EQ(r.calls, 1);
}

TEST(ControlBinding, RebindingCutsTheOldModelAndNeverConnectsTwice)
{
    QGuiValue a(1), b(2);
    RecordingControl c(&a);
    c.setModel(&b);
    // Binding the same model again is the point here: a second connection would double each
    // delivery counted below.
    c.setModel(&b);
    c.shown.clear();

    a.setValue(0.9); // the old model no longer reaches the control
    EXPECT_TRUE(c.shown.empty());
    c.setValue(0.4); // and no longer gets its values
    EXPECT_EQ(a.value(), 0.9);
    EXPECT_EQ(b.value(), 0.4);
    EXPECT_EQ(c.shown, std::vector<double>{0.4});

    QSignalSpy bspy(&b, &QGuiValue::valueChangedSignal);
    b.setValueAndNotify(0.4);
    // The value is 0.4 already, yet notifying delivers it again: one entry before plus one now. A
    // double connection would give three.
    EXPECT_EQ(c.shown.size(), 2u); // one delivery per change
    EXPECT_EQ(bspy.count(), 1);

    // Deleting an earlier model leaves the current binding alone.
    auto old = std::make_unique<QGuiValue>(3);
    c.setModel(old.get());
    c.setModel(&b);
    old.reset();
    EXPECT_EQ(c.model(), &b);
}

TEST(ControlBinding, DeletingTheModelLeavesANeutralControl)
{
    auto m = std::make_unique<QGuiValue>(4);
    m->setValue(0.7);
    m->setDefaultValue(0.1);
    RecordingControl c(m.get());
    c.shown.clear();
    m.reset();
    EXPECT_EQ(c.model(), nullptr);
    EXPECT_EQ(c.value(), 0.0);
    EXPECT_EQ(c.id(), 0);
    // Without a model the getters fall back to fixed answers: 0.5 here, not the 0.1 the deleted
    // model held.
    EXPECT_EQ(c.defaultValue(), 0.5);
    c.setValue(0.3);
    c.setId(9);
    c.startEdit();
    c.endEdit();
    // With no model to connect, even a null receiver must be harmless.
    c.connectModelTo(nullptr);
    EXPECT_TRUE(c.shown.empty());
    // The control can be bound again afterwards.
    QGuiValue n(6);
    n.setValue(0.2);
    c.setModel(&n);
    EXPECT_EQ(c.shown, std::vector<double>{0.2});
}

TEST(ControlBinding, DeletingThePrivateValueFromOutsideIsSafe)
{
    RecordingControl c;
    delete c.model();
    EXPECT_EQ(c.model(), nullptr);
    EXPECT_EQ(c.value(), 0.0);
    c.setValue(0.5);
    EXPECT_TRUE(c.shown.empty());
}

TEST(ControlBinding, DetachStopsBothDirections)
{
    QGuiValue m(4);
    RecordingControl c(&m);
    c.shown.clear();
    c.detach();
    c.setValue(0.6);
    // The model still holds its initial 0.0, so the control's 0.6 did not get through.
    EXPECT_EQ(m.value(), 0.0);
    m.setValue(0.3);
    EXPECT_TRUE(c.shown.empty());
    EXPECT_EQ(c.model(), nullptr);

    RecordingControl p;
    QPointer<QGuiValue> priv = p.model();
    p.detach();
    // Detaching from a private value also deletes it, as nothing else owns it.
    EXPECT_FALSE(priv);
    p.setValue(0.6);
    EXPECT_EQ(p.value(), 0.0);
}

TEST(ControlBinding, DestroyingTheControlReleasesItsPrivateValueAndItsModel)
{
    QPointer<QGuiValue> priv;
    QGuiValue m(4);
    {
        RecordingControl withoutModel;
        priv = withoutModel.model();
        RecordingControl bound(&m);
    }
    EXPECT_FALSE(priv);
    m.setValue(0.5); // must not reach a destroyed control
    EXPECT_EQ(m.value(), 0.5);
}

#include "control_binding_test.moc"
