/*
 * Answers file choosers and progress dialogs from a script and records what was asked. Each
 * constructor installs a callback and keeps the one it replaced for the destructor to restore. The
 * callbacks capture this, so nested fakes must go in reverse order of creation.
 */
#include "dialog_fakes.h"

#include <memory>

namespace ulmitest {

ScriptedFileChooser::ScriptedFileChooser(QStringList answers_) : answers(std::move(answers_))
{
    m_previous = setFileChooser([this](ZeFileDialogKind kind, QWidget *, const QString &title,
                                       const QString &folder, const QString &filter) {
        requests.append(Request{kind, title, folder, filter});
        return answers.isEmpty() ? QString() : answers.takeFirst();
    });
}

ScriptedFileChooser::~ScriptedFileChooser()
{
    setFileChooser(std::move(m_previous));
}

namespace {
class ScriptedDialog : public ZeProgressDialog
{
public:
    ScriptedDialog(ScriptedProgress *owner, int index) : m_owner(owner), m_index(index) {}
    void setValue(int value) override
    {
        ScriptedProgress::Dialog &d = m_owner->dialogs[m_index];
        d.values.append(value);
        // Copied because onStep may open another dialog, and appending to dialogs can move its
        // elements and leave d dangling.
        const QString label = d.label;
        if (m_owner->onStep)
            m_owner->onStep(label, value);
    }
    bool wasCanceled() const override
    {
        ScriptedProgress::Dialog &d = m_owner->dialogs[m_index];
        // The cancel is sticky once set. With cancelSteps 2, the check after the second value is
        // the first to report it.
        if (m_owner->cancelSteps >= 0 && d.label == m_owner->cancelLabel
            && d.values.size() >= m_owner->cancelSteps)
            d.canceled = true;
        return d.canceled;
    }

private:
    ScriptedProgress *m_owner;
    int m_index;
};
} // namespace

ScriptedProgress::ScriptedProgress()
{
    m_previous = setProgressDialogFactory(
        [this](const QString &label, const QString &cancelText, int minimum, int maximum) {
            Dialog d;
            d.label = label;
            d.cancelText = cancelText;
            d.minimum = minimum;
            d.maximum = maximum;
            dialogs.append(d);
            // The dialog holds its index rather than a pointer to its record, as dialogs may
            // reallocate when it grows.
            return std::unique_ptr<ZeProgressDialog>(new ScriptedDialog(this, dialogs.size() - 1));
        });
}

ScriptedProgress::~ScriptedProgress()
{
    setProgressDialogFactory(std::move(m_previous));
}

} // namespace ulmitest
