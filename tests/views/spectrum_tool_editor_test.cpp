/*
 * Opens the editors of the spectrum tool and the spectrum player and checks which views they hold,
 * where these lie and what they are connected to. A tool's editor stacks a live view above bar
 * views for amplitudes and frequencies, depending on the tool's modes, with a level slider on top.
 * The remaining tests cover lifetimes: an editor replaced when the partial count changes, and one
 * that outlives the values and the tool it was built from.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "controls/QGuiButtons.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiMovie.h"
#include "controls/ZeGuiValueList.h"
#include "controls/support/KitTestSupport.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumTool.h"
#include "views/ZeDynamicSpectrumView.h"
#include "views/ZeSpectralViews.h"
#include "views/ZeSpectrumToolEditor.h"

namespace {

class SpectrumToolEditor : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        kittest::setUpKit();
        installSpectralViews();
    }
    // deleteLater() takes effect when its event is delivered. No event loop runs between the lines
    // of a test, so the pending deletions are carried out by hand.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    static ZeSpectrumToolEditor *editorOf(ZeSpectrumTool &tool)
    {
        // Null both when no editor is open and when it is of another type, so the tests check the
        // result before using it.
        return qobject_cast<ZeSpectrumToolEditor *>(tool.editor());
    }
};

} // namespace

TEST_F(SpectrumToolEditor, AnAmplitudeToolShowsTheLiveViewAboveTheBars)
{
    ZeSpectrumTool tool;
    tool.setModes(true, false);
    ASSERT_TRUE(tool.setPartialCount(1024));
    tool.setFrequencyRange(600.0, 12500.0);
    tool.openEditor();
    ZeSpectrumToolEditor *editor = editorOf(tool);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Spectrum Filter");
    EXPECT_EQ(editor->size(), QSize(1100, 600));
    ASSERT_NE(editor->spectrumView(), nullptr);
    ASSERT_NE(editor->amplitudeView(), nullptr);
    // The second mode is off, so there is no frequency view and the height is shared by two rows,
    // not three.
    EXPECT_EQ(editor->frequencyView(), nullptr);

    // Two rows of 600 / 2 - 4 pixels, 8 apart, 1096 pixels wide.
    EXPECT_EQ(editor->spectrumView()->geometry(), QRect(4, 0, 1096, 296));
    EXPECT_EQ(editor->amplitudeView()->geometry(), QRect(4, 304, 1096, 296));
    EXPECT_NEAR(editor->amplitudeView()->barWidth(), 1096.0 / 1024.0, 1e-12);
    // The same width as the bars below: 1096 / 1024 is exactly 1.0703125.
    EXPECT_NEAR(editor->spectrumView()->barWidth(), 1.0703125, 1e-12);

    // The live view watches the tool's snapshot with the tool's range.
    EXPECT_EQ(editor->spectrumView()->source(), tool.outputSnapshot());
    EXPECT_EQ(editor->spectrumView()->lowestFrequency(), 600.0);
    EXPECT_EQ(editor->spectrumView()->highestFrequency(), 12500.0);
    EXPECT_EQ(editor->spectrumView()->saturation(), 0.75);
    EXPECT_EQ(editor->spectrumView()->gain(), 12.5);
    // A new range reaches the open editor at once, whereas a new partial count replaces the
    // editor.
    tool.setFrequencyRange(100.0, 8000.0);
    EXPECT_EQ(editor->spectrumView()->highestFrequency(), 8000.0);

    // The level slider stays on top of the views and sets the view's level.
    QGuiMovie *slider = editor->levelSlider();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->pos(), QPoint(12, 64));
    EXPECT_EQ(slider->size(), QSize(18, 108));
    EXPECT_EQ(slider->frameCount(), 31);
    EXPECT_FALSE(slider->isMouseHorizontal());
    // childAt() returns the topmost child at a point, so this fails if a view covers the slider.
    EXPECT_EQ(editor->childAt(slider->geometry().center()), slider);
    EXPECT_DOUBLE_EQ(slider->value(), 0.25);
    slider->setValue(0.5);
    // Gain is 50 times the slider's value: 0.25 gave the 12.5 above, and 0.5 gives 25.
    EXPECT_DOUBLE_EQ(editor->spectrumView()->gain(), 25.0);
    // A resize lays the views out again, and that must not lift them over the slider.
    editor->resize(900, 500);
    EXPECT_EQ(editor->childAt(slider->geometry().center()), slider);
    tool.closeEditor();
}

TEST_F(SpectrumToolEditor, ThreeViewsStackInThreeRows)
{
    ZeSpectrumTool tool; // both modes
    tool.openEditor();
    ZeSpectrumToolEditor *editor = editorOf(tool);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->frequencyView(), nullptr);
    // 196 pixels a row, with 8 between: the rows start at 0, 204 and 408.
    const int h = 600 / 3 - 4;
    EXPECT_EQ(editor->spectrumView()->geometry(), QRect(4, 0, 1096, h));
    EXPECT_EQ(editor->amplitudeView()->geometry(), QRect(4, h + 8, 1096, h));
    EXPECT_EQ(editor->frequencyView()->geometry(), QRect(4, 2 * (h + 8), 1096, h));
    EXPECT_EQ(editor->childAt(editor->levelSlider()->geometry().center()), editor->levelSlider());
    tool.closeEditor();
}

TEST_F(SpectrumToolEditor, ANewPartialCountReopensTheEditorOnTheNewValues)
{
    ZeSpectrumTool tool;
    tool.openEditor();
    // A QPointer turns null when its object is deleted, so it can be asked about the old editor
    // after that one is gone.
    QPointer<ZeSpectrumToolEditor> first = editorOf(tool);
    ASSERT_TRUE(first);
    ASSERT_TRUE(tool.setPartialCount(16));
    // The old editor is deleted through the event queue, so it may still exist until this call.
    flushDeletes();
    EXPECT_FALSE(first); // closed and gone
    ZeSpectrumToolEditor *second = editorOf(tool);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->amplitudeView()->valueCount(), 16);
    EXPECT_EQ(second->amplitudeValueCount(), 16);
    tool.closeEditor();
    flushDeletes();
}

TEST_F(SpectrumToolEditor, EditorsSurviveTheirValuesAndHaveARuleWithoutViews)
{
    auto tool = std::make_unique<ZeSpectrumTool>();
    // Built directly instead of through openEditor(), so the tool does not close it when the count
    // changes and it has to cope with values that disappear.
    ZeSpectrumToolEditor editor(tool->amplitudeValues(), tool->frequencyValues());
    editor.showSpectrumView(tool->outputSnapshot());
    editor.resize(500, 300);
    tool->setPartialCount(8); // deletes every value the editor was given
    editor.resize(400, 200);
    kittest::grabImage(&editor);
    tool.reset(); // the live view keeps its snapshot
    editor.spectrumView()->advance();
    kittest::grabImage(&editor);

    // Neither view nor values: nothing to divide by, nothing to lay out.
    ZeSpectrumToolEditor bare({}, {});
    bare.resize(300, 200);
    EXPECT_EQ(bare.amplitudeView(), nullptr);
    kittest::grabImage(&bare);
    // Frequencies only: the bars spread by their own count.
    QGuiValue a(1), b(2);
    ZeSpectrumToolEditor frequencies({}, {&a, &b});
    frequencies.resize(204, 100);
    frequencies.show(); // a hidden widget lays out when shown
    ASSERT_NE(frequencies.frequencyView(), nullptr);
    // 204 less the left margin of 4 leaves 200 pixels for two bars. A single row gets the full
    // height less 4, which is 96.
    EXPECT_EQ(frequencies.frequencyView()->barWidth(), 100.0);
    EXPECT_EQ(frequencies.frequencyView()->geometry(), QRect(4, 0, 200, 96));
}

TEST_F(SpectrumToolEditor, ThePlayerEditorGetsRoundLoadAndSaveButtons)
{
    // A plain widget serves as the player's window, and the second function merely reports
    // success. The buttons and labels found below are therefore the ones added for the player.
    ZeValueContainer::setEditorFactory([](IGuiPanelItemHandler *) { return new QWidget; },
                                       [](QWidget *, const QString &, const QString &, bool) { return true; });
    ZeSpectrumPlayer player;
    player.openEditor();
    QWidget *window = player.editor();
    ASSERT_NE(window, nullptr);
    const auto buttons = window->findChildren<QGuiOnOffButton *>();
    ASSERT_EQ(buttons.size(), 2);
    // findChildren() lists the children in the order they were added: Load first, then Save.
    EXPECT_EQ(buttons[0]->model(), player.loadValue());
    EXPECT_EQ(buttons[0]->pos(), QPoint(10, 10));
    EXPECT_EQ(buttons[1]->model(), player.saveValue());
    EXPECT_EQ(buttons[1]->pos(), QPoint(10, 200));
    const auto labels = window->findChildren<QGuiLabel *>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Load");
    EXPECT_EQ(labels[0]->geometry(), QRect(4, 60, 60, 60));
    EXPECT_EQ(labels[1]->text(), "Save");
    EXPECT_EQ(labels[1]->geometry(), QRect(4, 260, 60, 60));
    EXPECT_EQ(labels[1]->shadowColor(), QColor("#f0f0f0"));
    player.closeEditor();
    // The factory is shared by all value containers, so it is emptied again for the tests that
    // follow.
    ZeValueContainer::setEditorFactory({}, {});
}
