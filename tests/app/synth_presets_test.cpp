// The synthesiser's presets: the built-in document, the merge with the
// tones folder, the round trip through the user's document, and documents
// that are damaged, foreign or hostile.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTranslator>
#include <QVector>

#include <sys/stat.h>
#include <cerrno>

#include <memory>
#include <string>

#include "app/UlmiSynth.h"
#include "app/UlmiSynthPreset.h"
#include "app/UlmiSynthPresets.h"
#include "app/support/SynthFixtures.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "core/QGuiValue.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeWarning.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/SampleFiles.h"
#include "support/hostile_documents.h"
#include "support/planted_links.h"
#include "support/fifo_watchdog.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

using synthtest::builtInTones;
using synthtest::freshFolder;

namespace {

QString userDoc(const QString &folder)
{
    // Builds the path and creates nothing, so a test that writes no document here sees a first
    // start.
    return folder + QStringLiteral("/Documents/UlmiSynth/UlmiSynthPresets.xml");
}

// A tones folder holding the named files, each a short 220 Hz tone.
QString tonesWith(const QString &name, const QStringList &files)
{
    // freshFolder(name) clears the whole folder, including a root the test made under the same
    // name. Call this before writing anything below that root; the tests here write their
    // documents and caches afterwards for that reason.
    const QString dir = freshFolder(name) + QStringLiteral("/tones");
    QDir().mkpath(dir);
    for (const QString &f : files)
        EXPECT_TRUE(synthtest::writeHarmonicTone(dir + "/" + f, 220.0, {0.5, 0.25}, 0.3)) << qPrintable(f);
    return dir;
}

// Keeps the order of the presets, which is also the order of the sample menu, so the tests can
// compare both against plain lists.
QStringList sampleNames(const UlmiSynth &synth)
{
    QStringList names;
    for (UlmiSynthPreset *p : synth.presets()->presets())
        names.append(p->sampleName());
    return names;
}

void writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE leaves this function alone: after a failed open the test is marked as failed,
    // but its caller goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray presetsDocument(const QByteArray &presetElements)
{
    // The elements go in as they are, without escaping or checks, so a case can put foreign or
    // oversized markup among the presets.
    return "<ZeDocument><UlmiSynthPresets><properties className=\"UlmiSynthPresets\" name=\"\"/>" + presetElements
           + "</UlmiSynthPresets></ZeDocument>";
}

QByteArray presetElement(const QByteArray &attributes)
{
    // The attribute text is taken literally, so quotes are the caller's job. Figures stay text
    // here, which lets a case pass "nan" or "abc" to the reader.
    return "<UlmiSynthPreset><properties className=\"UlmiSynthPreset\" " + attributes + "/></UlmiSynthPreset>";
}

QByteArray manyAttributes(int n)
{
    QByteArray text;
    // The names differ because XML forbids a repeated attribute on one element. The document stays
    // well formed that way, and what is tried is the number of attributes. For n = 2 the text is
    // a0="1" a1="1", each with a space before it.
    for (int i = 0; i < n; ++i)
        text += " a" + QByteArray::number(i) + "=\"1\"";
    return text;
}

// Gives a test a sample pool for the length of a scope. It is declared ahead of the synthesiser,
// so it is destroyed after it, and the samples' pool is there for the synthesiser's whole life.
struct PoolScope
{
    ZeSpectrumSamplePool pool;
};

// A run of its own (nothing told yet) in a fresh folder: its tones folder
// and the path of a document of this name in the usual folder, which
// exists.
struct Run
{
    QString tones, document;
};
Run freshRun(const QString &folder, const QString &name)
{
    // A save failure told once is not told again in the same process, so without this an earlier
    // test could swallow the warning a case waits for.
    forgetReportedSaveFailures();
    const QString root = freshFolder(folder);
    // userDoc(root) supplies the folder here and the caller the file name. tonesWith clears the
    // same folder once more, which is why the document's folder is made afterwards.
    Run run{tonesWith(folder, {"Strings.wav"}), QFileInfo(userDoc(root)).absolutePath() + "/" + name};
    QDir().mkpath(QFileInfo(run.document).absolutePath());
    return run;
}

} // namespace

TEST(SynthPresets, FirstStartGivesThe37PresetsWithStringsApplied)
{
    PoolScope pool;
    const QString root = freshFolder("first");
    const QString tones = tonesWith("first", builtInTones());
    UlmiSynth synth(tones, userDoc(root));

    // Synth leads and the tones follow in the order of the built-in document, which here is also
    // the order of their names.
    QStringList expected{"Synth"};
    expected += builtInTones();
    EXPECT_EQ(sampleNames(synth), expected);

    QGuiValue *sample = synth.valueById(UlmiSynth::SampleId);
    ASSERT_EQ(sample->menuItems().size(), 37);
    // Synth takes item 0, so the tone at index i of builtInTones() is item i + 1: Church_Organ.wav
    // at 7 shows at 8, and Strings.wav at 29 is the value 30 expected below.
    EXPECT_EQ(sample->menuItems().at(0), "Synth");
    EXPECT_EQ(sample->menuItems().at(8), "Church Organ");
    ASSERT_TRUE(synth.currentPreset());
    EXPECT_EQ(synth.currentPreset()->sampleName(), "Strings.wav");
    // The menu shows where the applied preset is, so any other choice (the
    // first item too) is a change that applies it.
    EXPECT_EQ(sample->value(), 30.0);
    EXPECT_EQ(sample->text(), "Strings");
    // The built-in document's figures for Strings, not general defaults; they show that the preset
    // was applied to the controls and not merely marked in the menu.
    EXPECT_DOUBLE_EQ(synth.valueById(UlmiSynth::VolumeId)->value(), 0.2925);
    EXPECT_DOUBLE_EQ(synth.valueById(UlmiSynth::BoostId)->value(), 0.0627);
    ASSERT_TRUE(synth.currentSample());
    // Applying the preset analysed the tone and left its cache beside it, which is why tests work
    // on folders of their own.
    EXPECT_TRUE(QFileInfo(tones + "/Strings.sssamp").isFile());

    // Setting the menu's value is enough to apply a preset. Synth has no tone behind it, so the
    // sample and the voice's player go back to null while the volume takes Synth's own figure.
    sample->setValue(0.0);
    ASSERT_TRUE(synth.currentPreset());
    EXPECT_EQ(synth.currentPreset()->sampleName(), "Synth");
    EXPECT_EQ(synth.currentSample(), nullptr);
    EXPECT_DOUBLE_EQ(synth.valueById(UlmiSynth::VolumeId)->value(), 0.7236);
    EXPECT_EQ(synth.voice(0)->player(), nullptr);
}

TEST(SynthPresets, MergeFollowsTheTonesFolder)
{
    PoolScope pool;
    const QString root = freshFolder("merge");
    // New_One.WAV has its ending in capitals and is missing from the document, so it tries both
    // the match of the ending and the adding of new tones.
    const QString tones = tonesWith("merge", {"Cello.wav", "New_One.WAV", "Strings.wav"});
    // What is not a tone gets no preset: caches, notes, anything else.
    writeText(tones + "/Cello.sssamp", "not a cache");
    writeText(tones + "/readme.txt", "hello");
    // A folder whose name ends like a tone's: the name alone must not earn it a preset.
    QDir().mkpath(tones + "/folder.wav");
    writeText(userDoc(root), presetsDocument(presetElement("sampleName=\"Gone.wav\" volume=\"0.1\"")
                                             + presetElement("sampleName=\"Cello.wav\" volume=\"0.3\"")
                                             + presetElement("sampleName=\"Synth\" volume=\"0.9\"")
                                             + presetElement("sampleName=\"Strings.wav\" volume=\"0.4\"")));
    UlmiSynth synth(tones, userDoc(root));

    // The document's order wins over the folder's. Gone.wav has no tone and drops out, Cello,
    // Synth and Strings keep their places, and New_One.WAV, which the document lacks, comes at the
    // end.
    EXPECT_EQ(sampleNames(synth), (QStringList{"Cello.wav", "Synth", "Strings.wav", "New_One.WAV"}));
    EXPECT_EQ(synth.valueById(UlmiSynth::SampleId)->menuItems(),
              (QStringList{"Cello", "Synth", "Strings", "New One"}));
    UlmiSynthPreset *added = synth.findPreset("New One");
    ASSERT_TRUE(added);
    // A tone without a stored preset starts from these defaults, so its volume is not copied from
    // a neighbour.
    EXPECT_EQ(added->volume, 0.5);
    EXPECT_EQ(added->boost, 0.0);
    // Strings is applied at the start although it stands third here; the choice goes by name, not
    // by place. Its volume is the document's 0.4, not the built-in 0.2925.
    EXPECT_EQ(synth.currentPreset()->sampleName(), "Strings.wav");
    EXPECT_DOUBLE_EQ(synth.valueById(UlmiSynth::VolumeId)->value(), 0.4);
}

TEST(SynthPresets, MissingTonesFolderKeepsOnlySynth)
{
    PoolScope pool;
    const QString root = freshFolder("notones");
    UlmiSynth synth(root + "/no/such/folder", userDoc(root));
    // The built-in presets that name tones drop out as well, since none of their files can be
    // found. Synth needs no file and keeps the list from being empty.
    EXPECT_EQ(sampleNames(synth), QStringList{"Synth"});
    EXPECT_EQ(synth.currentSample(), nullptr);
}

TEST(SynthPresets, DisplayNames)
{
    // Underscores become spaces, and the name ends at its first dot, so "piano.ver2.wav" shows as
    // "piano". A dot at the very front does not count as an ending: ".hidden" stays whole instead
    // of becoming empty.
    const struct
    {
        const char *sample;
        const char *shown;
    } cases[] = {
        {"Synth", "Synth"},
        {"Alto_Sax.wav", "Alto Sax"},
        {"Church_Organ.wav", "Church Organ"},
        {"piano.ver2.wav", "piano"},
        {".hidden", ".hidden"},
        {"Strings.sssamp", "Strings"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UlmiSynthPreset::displayNameFor(c.sample), QString(c.shown)) << c.sample;
}

TEST(SynthPresets, SettingsOfUsedPresetsAreWrittenAndReadBack)
{
    PoolScope pool;
    const QString root = freshFolder("roundtrip");
    const QString tones = tonesWith("roundtrip", {"Strings.wav", "Tuba.wav"});
    {
        // The document is written when the synthesiser is destroyed, so this scope has to close
        // before the file is looked at.
        UlmiSynth synth(tones, userDoc(root));
        synth.valueById(UlmiSynth::VolumeId)->setValue(0.123457);
        synth.valueById(UlmiSynth::ModSpeedId)->setValue(1.0 / 3.0);
        // Changes belong to the preset that is applied at the time: the volume and modulation
        // speed set above go to Strings, the boost below to Tuba.
        synth.selectPresetByName("Tuba");
        synth.valueById(UlmiSynth::BoostId)->setValue(0.75);
    }
    ASSERT_TRUE(QFileInfo(userDoc(root)).isFile());
    UlmiSynth again(tones, userDoc(root));
    UlmiSynthPreset *strings = again.findPreset("Strings");
    UlmiSynthPreset *tuba = again.findPreset("Tuba");
    ASSERT_TRUE(strings && tuba);
    // This figure has exactly six significant digits and comes back unchanged, while 1/3, set
    // above, comes back cut to 0.333333.
    EXPECT_DOUBLE_EQ(strings->volume, 0.123457);
    EXPECT_DOUBLE_EQ(strings->modulationSpeed, 0.333333); // six significant digits
    EXPECT_DOUBLE_EQ(tuba->boost, 0.75);
    // Tuba's volume was not touched. Had the switch carried the controls over instead of loading
    // the preset, 0.123457 would stand here.
    EXPECT_DOUBLE_EQ(tuba->volume, 0.5);
    // The program must accept its own document; a .bad file would mean that the second start had
    // refused what the first one wrote.
    EXPECT_FALSE(QFileInfo(userDoc(root) + ".bad").exists());
}

TEST(SynthPresets, DamagedOrForeignUserDocumentIsKeptAsBad)
{
    // The cases reach refusal by different routes: unreadable bytes, a document cut off inside the
    // preset element, a foreign class at the top, a foreign class further in, too many attributes,
    // and too many bytes. In the last one the spaces alone fill the limit, so the markup around
    // them takes it over.
    const struct
    {
        const char *what;
        QByteArray bytes;
        int warnings;
    } cases[] = {
        {"garbage", QByteArray("\x01\x02<UlmiSynthPresets><unclosed", 28), 1},
        {"truncated", presetsDocument(presetElement("sampleName=\"Strings.wav\"")).left(90), 1},
        // Documents of another kind were once set aside without a word.
        {"another class on top",
         "<ZeDocument><ZeAudioGraph><properties className=\"ZeAudioGraph\"/></ZeAudioGraph></ZeDocument>", 1},
        {"a player among the presets",
         presetsDocument(presetElement("sampleName=\"Strings.wav\"")
                         + "<ZeSpectrumPlayer><properties className=\"ZeSpectrumPlayer\" "
                           "sample=\"/etc/passwd\"/></ZeSpectrumPlayer>"),
         1},
        // What hung every start: 600,000 attributes on one element.
        {"an element of 600,000 attributes", presetsDocument(presetElement(manyAttributes(600000))), 1},
        {"over the presets limit",
         presetsDocument(presetElement("sampleName=\"Strings.wav\"")
                         + QByteArray(int(UlmiSynthPresets::MaxDocumentSize), ' ')),
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PoolScope pool;
        // Takes the place of the modal box, so a warning is noted and the test does not stand
        // waiting for a click.
        ulmitest::WarningRecorder warnings;
        // The same folder serves all cases; clearing it removes the .bad file of the case before,
        // which could otherwise pass for this one's.
        const QString root = freshFolder("bad");
        const QString tones = tonesWith("bad", {"Strings.wav", "Tuba.wav"});
        writeText(userDoc(root), c.bytes);
        {
            UlmiSynth synth(tones, userDoc(root));
            // Asserted, not merely expected, since the lines below read the first warning.
            ASSERT_EQ(warnings.count(), c.warnings);
            EXPECT_EQ(warnings.warnings[0].title.toStdString(), "Load project error");
            EXPECT_TRUE(warnings.warnings[0].text.contains(userDoc(root) + "\n\nThe file has been kept beside itself "
                                                                           "as UlmiSynthPresets.xml.bad."))
                << warnings.warnings[0].text.toStdString();
            // The built-in document took the damaged one's place.
            EXPECT_EQ(sampleNames(synth), (QStringList{"Synth", "Strings.wav", "Tuba.wav"}));
            EXPECT_EQ(synth.currentPreset()->sampleName(), "Strings.wav");
            EXPECT_DOUBLE_EQ(synth.valueById(UlmiSynth::VolumeId)->value(), 0.2925);
        }
        // Compared after the synthesiser is gone: the exit has written its own document by then
        // and must have left the one set aside byte for byte.
        EXPECT_EQ(samplefiles::readFile(userDoc(root) + ".bad"), c.bytes);
        UlmiSynthPresets *written = nullptr;
        // The usual path now holds a readable document, so the next start meets no damage. It has
        // three presets, Synth and the two tones of the folder.
        ASSERT_EQ(UlmiSynthPresets::readFile(userDoc(root), &written), UlmiSynthPresets::ReadResult::Ok);
        EXPECT_EQ(written->presets().size(), 3);
        // The object from readFile belongs to the caller, who deletes the presets below it and
        // then gives up the object itself.
        written->deleteChildren(QString());
        written->release();
    }
}

// Markup hidden from the gate in UTF-7 (what crashed or stalled every
// start): the document is set aside like any unreadable one, the built-in
// presets are used, and the next start reads the document written at exit.
TEST(SynthPresets, UserDocumentInUtf7IsSetAsideAndTheNextStartIsNormal)
{
    // The volume 0.9 is a marker: the built-in figure for Strings is 0.2925, so the check further
    // down can tell whether anything of the hidden document was used.
    const QString strings = QString::fromUtf8(presetElement("sampleName=\"Strings.wav\" volume=\"0.9\""));
    const struct
    {
        const char *what;
        QString markup;
    } cases[] = {
        {"100,000 nested elements", QString::fromUtf8(presetsDocument(QByteArray()))
                                        .replace("</UlmiSynthPresets>", strings + hostiledocs::nested(100000)
                                                                            + "</UlmiSynthPresets>")},
        {"an entity of 1,000 characters used 1,000 times",
         hostiledocs::entityDeclaration("ZeDocument", 1000)
             + QString::fromUtf8(presetsDocument(QByteArray()))
                   .replace("</UlmiSynthPresets>",
                            strings + "<note>" + hostiledocs::entityReferences(1000) + "</note></UlmiSynthPresets>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = hostiledocs::utf7Document(c.markup);
        // Makes sure the bytes really carry this markup. A faulty encoding would be refused too,
        // and the case would pass without trying what it is meant to try.
        ASSERT_TRUE(hostiledocs::isUtf7DocumentOf(bytes, c.markup));
        // Keeps the document below the size limit, so that its refusal cannot be put down to its
        // length.
        ASSERT_LT(bytes.size(), UlmiSynthPresets::MaxDocumentSize);
        const QString root = freshFolder("utf7");
        const QString tones = tonesWith("utf7", {"Strings.wav", "Tuba.wav"});
        writeText(userDoc(root), bytes);
        // Both starts share one folder. The first sets the document aside and writes a new one as
        // its synthesiser goes at the end of the loop body; the second reads that one and has
        // nothing to warn about.
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            PoolScope pool;
            ulmitest::WarningRecorder warnings;
            UlmiSynth synth(tones, userDoc(root));
            EXPECT_EQ(warnings.count(), start == 0 ? 1 : 0);
            if (start == 0) {
                // value(0) gives an empty record if no warning came, so a failed count above does
                // not turn into an access out of range.
                EXPECT_EQ(warnings.warnings.value(0).title, "Load project error");
            }
            EXPECT_EQ(sampleNames(synth), (QStringList{"Synth", "Strings.wav", "Tuba.wav"}));
            ASSERT_TRUE(synth.currentPreset());
            EXPECT_EQ(synth.currentPreset()->sampleName(), "Strings.wav");
            EXPECT_DOUBLE_EQ(synth.valueById(UlmiSynth::VolumeId)->value(), 0.2925) << "the built-in figure";
            // Checked in the second start too, where the file set aside must still be the first
            // one's.
            EXPECT_EQ(samplefiles::readFile(userDoc(root) + ".bad"), bytes);
        }
    }
}

// The box a damaged document gives, before the window opens: which file,
// that it went aside as .bad (or could not), and what plays instead, in
// both languages, the whole text inside the toolkit's box.
TEST(SynthPresets, TheBoxOfADamagedDocumentNamesItAndWhereItWent)
{
    // Language and outcome are crossed: two languages, each with the damaged file moved aside and
    // with the move blocked. The texts are compared as a whole, so a changed wording has to be
    // changed here as well.
    const struct
    {
        const char *language;
        bool keptAside;
        const char *title;
        const char *text; // %1 the document
    } cases[] = {
        {"en", true, "Load project error",
         "Ulmisynth cannot read its synthesiser presets file\n%1\n\nThe file has been kept beside itself as "
         "UlmiSynthPresets.xml.bad. The built-in presets are used instead."},
        // Once without the reason.
        {"en", false, "Load project error",
         "Ulmisynth cannot read its synthesiser presets file\n%1\n\nIt could not be kept beside itself as "
         "UlmiSynthPresets.xml.bad (UlmiSynthPresets.xml.bad is a folder), so it stays as it is, and this run's "
         "presets are not saved. The built-in presets are used instead."},
        {"de", true, "Fehler beim Laden des Projekts",
         "Ulmisynth kann die Datei seiner Synth-Voreinstellungen nicht lesen:\n%1\n\nSie wurde daneben als "
         "UlmiSynthPresets.xml.bad beiseitegelegt. Stattdessen werden die eingebauten Voreinstellungen "
         "verwendet."},
        {"de", false, "Fehler beim Laden des Projekts",
         "Ulmisynth kann die Datei seiner Synth-Voreinstellungen nicht lesen:\n%1\n\nSie konnte nicht daneben "
         "als UlmiSynthPresets.xml.bad beiseitegelegt werden (UlmiSynthPresets.xml.bad ist ein Ordner); sie bleibt, wie sie ist, und die Voreinstellungen "
         "dieses Laufs werden nicht gespeichert. Stattdessen werden die eingebauten Voreinstellungen verwendet."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.keptAside ? " kept aside" : " not kept aside"));
        forgetReportedSaveFailures(); // each case is a run of its own
        QTranslator german;
        if (QLatin1String(c.language) == QLatin1String("de")) {
            ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath()
                                    + QStringLiteral("/../translation/ulmisynth_de.qm")));
            // Installed before the synthesiser is built, as the warning is worded during its
            // construction. The translator is taken out again before this object goes out of
            // scope.
            QCoreApplication::installTranslator(&german);
        }
        const QString root = freshFolder("box");
        const QString tones = tonesWith("box", {"Strings.wav"});
        writeText(userDoc(root), "\x01\x02<UlmiSynthPresets><unclosed");
        if (!c.keptAside) { // a folder, not empty, where the damaged file would go
            ASSERT_TRUE(QDir().mkpath(userDoc(root) + ".bad/inside"));
        }
        // What one box said, and whether its text could be read in full. It is measured while the
        // box exists and kept for the checks after the synthesiser has gone.
        struct Shown
        {
            QString title, text;
            bool fits = false;
        };
        QVector<Shown> shown;
        const ZeWarningPresenter previous =
            setWarningPresenter([&](QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
                // The box the toolkit would show, drawn and not waited for.
                QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
                // The box is shown without exec(), so nothing waits for an answer. Handling the
                // events lets the layout settle; before that the label's size would mean nothing.
                box.show();
                QCoreApplication::processEvents();
                Shown s{title, text};
                // The object name Qt gives to the label that holds a message box's text.
                auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                // Fits means three things: the label holds the whole text, the box can be drawn,
                // and the label is at least as tall as the text needs when wrapped at the label's
                // width.
                s.fits = label && label->text() == text && !box.grab().isNull()
                         && label->height() >= label->heightForWidth(label->width());
                shown.append(s);
                return int(QMessageBox::Ok);
            });
        // The count is taken while the synthesiser is alive, which separates the start's box from
        // anything its exit may say.
        int atStart = 0;
        {
            PoolScope pool;
            UlmiSynth synth(tones, userDoc(root));
            atStart = shown.size();
            EXPECT_EQ(sampleNames(synth), (QStringList{"Synth", "Strings.wav"}));
            EXPECT_DOUBLE_EQ(synth.valueById(UlmiSynth::VolumeId)->value(), 0.2925) << "the built-in figure";
        }
        // Put back before shown goes out of scope, since the presenter refers to it.
        setWarningPresenter(previous);
        QCoreApplication::removeTranslator(&german);
        ASSERT_EQ(atStart, 1);
        EXPECT_EQ(shown[0].title.toStdString(), c.title);
        // fromUtf8 is needed for the umlauts of the German texts; the document's path then takes
        // the place of %1.
        EXPECT_EQ(shown[0].text.toStdString(), QString::fromUtf8(c.text).arg(userDoc(root)).toStdString());
        EXPECT_TRUE(shown[0].fits);
        // Where the move was blocked, a folder is still at this path, so isFile() tells the two
        // outcomes apart and exists() would not.
        EXPECT_EQ(QFileInfo(userDoc(root) + ".bad").isFile(), c.keptAside);
    }
}

TEST(SynthPresets, NonRegularUserDocumentIsSetAside)
{
    // A name too long to take ".bad" fails the move as a folder that takes
    // no renames does (read-only, say), for root too: the move then fell
    // back to a copy, which opened the FIFO and waited beyond any signal.
    const QString longName = QString(250, QLatin1Char('P')) + QStringLiteral(".xml");
    // The long name has 250 + 4 = 254 characters, within the usual limit of 255 bytes for one
    // name. With ".bad" it would need 258, so the document can exist but cannot be renamed.
    const struct
    {
        const char *what;
        QString name; // of the document, in its usual folder
        bool keptAside;
    } cases[] = {
        {"a FIFO", QStringLiteral("UlmiSynthPresets.xml"), true},
        {"a FIFO in a folder that takes no renames", longName, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto [tones, document] = freshRun("fifo", c.name);
        // A FIFO without a writer blocked the start for ever.
        ASSERT_EQ(::mkfifo(QFile::encodeName(document).constData(), 0600), 0);
        ulmitest::WarningRecorder warnings;
        {
            PoolScope pool;
            bool freed = false;
            // Held by a pointer so that it outlives the watch. The watch covers the construction
            // alone and is asked for its result before its scope ends, while the synthesiser is
            // still needed for the checks below.
            std::unique_ptr<UlmiSynth> synth;
            {
                FifoWatchdog watch(document, 3000);
                synth = std::make_unique<UlmiSynth>(tones, document);
                freed = watch.freedAReader();
            }
            EXPECT_FALSE(freed) << "the start opened the FIFO and waited";
            ASSERT_EQ(warnings.count(), 1);
            EXPECT_EQ(sampleNames(*synth), (QStringList{"Synth", "Strings.wav"}));
            // The comparison works both ways: the cause must be in the text when the FIFO could
            // not be moved, and must be missing when it was.
            EXPECT_EQ(warnings.warnings[0].text.contains(QStringLiteral("It could not be kept beside itself as %1.bad "
                                                                        "(the name %1.bad is too long), so it stays")
                                                             .arg(c.name)),
                      !c.keptAside)
                << warnings.warnings[0].text.toStdString();
        }
        struct stat st;
        if (c.keptAside) {
            // The FIFO itself was moved, not copied, and the exit wrote a regular file where it
            // had been.
            EXPECT_TRUE(QFileInfo(document + ".bad").exists());
            EXPECT_TRUE(QFileInfo(document).isFile()) << "a document in its place";
        } else {
            // lstat looks at the entry without opening it, so the check cannot be held up by the
            // FIFO as a read would be.
            ASSERT_EQ(::lstat(QFile::encodeName(document).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what stays is not written over";
            EXPECT_EQ(warnings.count(), 1) << "the start's box was the file's report";
        }
    }
}

// A document that cannot be set aside is told once in a run, at the start,
// with the cause the move met: the exit, which leaves it as it is, adds no
// word (it told the file again, as a damaged file that could not be kept
// aside). With no box, the same text as one line on stderr.
TEST(SynthPresets, ADocumentThatStaysIsToldOnceInARunWithItsCause)
{
    const QByteArray damaged = "\x01\x02<UlmiSynthPresets><unclosed";
    // The same damage is told through two channels. The text and the number of reports must agree
    // whether or not a box can be shown.
    for (const bool box : {true, false}) {
        SCOPED_TRACE(box ? "a box" : "no box");
        const auto [tones, document] = freshRun("stays", QStringLiteral("UlmiSynthPresets.xml"));
        writeText(document, damaged);
        ASSERT_TRUE(QDir().mkpath(document + ".bad/inside")); // a folder, not empty, where it would go
        // With -1 as the answer the recorder stands for a program that has no box to show. It
        // still notes the warning, and the text is expected on stderr as well.
        ulmitest::WarningRecorder warnings(box ? int(QMessageBox::Ok) : -1);
        ::testing::internal::CaptureStderr();
        // One warning at this point and one in all, checked further down, together mean that the
        // exit added none.
        int atStart = 0;
        {
            PoolScope pool;
            UlmiSynth synth(tones, document);
            atStart = warnings.count();
        }
        // Fetching the text also ends the capture, so this comes after the synthesiser's exit.
        // Lines without the program's prefix are dropped, since libraries may write to stderr too.
        const QStringList lines = QString::fromStdString(::testing::internal::GetCapturedStderr())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                      .filter(QStringLiteral("Ulmisynth: "));
        QStringList told;
        for (const auto &w : warnings.warnings)
            told << w.title + ": " + w.text;
        EXPECT_EQ(told.size(), 1) << told.join("\n---\n").toStdString();
        // The checks below read the first report, so a case without one stops here, its failure
        // already recorded.
        if (told.isEmpty())
            continue;
        EXPECT_EQ(atStart, 1) << "told at the start";
        EXPECT_TRUE(told[0].startsWith("Load project error: ")) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains("It could not be kept beside itself as UlmiSynthPresets.xml.bad "
                                     "(UlmiSynthPresets.xml.bad is a folder), so it stays"))
            << told[0].toStdString();
        if (box) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        } else {
            EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
            // On stderr the text is a single line: a run of line breaks, such as the blank line
            // after the path, becomes one space.
            const QString line = QString(warnings.warnings[0].text).replace(QRegularExpression("\\n+"), " ");
            EXPECT_EQ(lines.value(0).toStdString(), ("Ulmisynth: " + line).toStdString());
        }
        EXPECT_EQ(samplefiles::readFile(document), damaged) << "left as it was";
    }
    // Leaves nothing marked as told for the tests that follow in this process.
    forgetReportedSaveFailures();
}

// Should the exit's failed save be told after all (the start's report
// forgotten), it names the same cause, in either language.
TEST(SynthPresets, TheExitOfADocumentThatStaysNamesTheCause)
{
    const struct
    {
        const char *language;
        const char *text; // %1 the document
    } cases[] = {
        {"en", "%1 could not be saved: it could not be kept beside itself as UlmiSynthPresets.xml.bad "
               "(UlmiSynthPresets.xml.bad is a folder)."},
        {"de", "%1 konnte nicht gespeichert werden: sie konnte nicht daneben als UlmiSynthPresets.xml.bad "
               "beiseitegelegt werden (UlmiSynthPresets.xml.bad ist ein Ordner)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        QTranslator german;
        if (QLatin1String(c.language) == QLatin1String("de")) {
            ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath()
                                    + QStringLiteral("/../translation/ulmisynth_de.qm")));
            QCoreApplication::installTranslator(&german);
        }
        // Also forgets earlier reports, so the start's warning is told in both languages and the
        // exit's is the second one.
        const auto [tones, document] = freshRun("exit", QStringLiteral("UlmiSynthPresets.xml"));
        writeText(document, "\x01\x02<UlmiSynthPresets><unclosed");
        ASSERT_TRUE(QDir().mkpath(document + ".bad/inside"));
        ulmitest::WarningRecorder warnings;
        {
            PoolScope pool;
            UlmiSynth synth(tones, document);
            // Done while the synthesiser is alive: the start's report no longer counts as told,
            // and the failed save at the end of this scope speaks up.
            forgetReportedSaveFailures();
        }
        // Taken out after that scope, because the exit's text is translated while the synthesiser
        // is being destroyed.
        QCoreApplication::removeTranslator(&german);
        // The start's warning is at index 0 and the exit's at index 1; the count is asserted
        // before the second one is read.
        ASSERT_EQ(warnings.count(), 2);
        EXPECT_EQ(warnings.warnings[1].text.toStdString(), QString::fromUtf8(c.text).arg(document).toStdString());
    }
    forgetReportedSaveFailures();
}

// The disk fails the sync of the new document at the exit: the old one
// stays byte for byte, and the box names the I/O error in the window's
// language.
int g_presetsSyncError = 0;
// Stands in for the sync of a file when given to setSyncHook. It ignores its argument and returns
// the error number kept in the global, so no real disk has to fail.
int failPresetsSync(int)
{
    return g_presetsSyncError;
}

TEST(SynthPresets, AFailedSyncAtTheExitKeepsTheDocumentAndTellsTheIoError)
{
    const struct
    {
        const char *language;
        const char *text; // %1 the document
    } cases[] = {
        {"en", "%1 could not be saved: the disk reported an input/output error."},
        {"de", "%1 konnte nicht gespeichert werden: der Datenträger hat einen Ein-/Ausgabefehler gemeldet."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const auto [tones, document] = freshRun(QStringLiteral("sync-") + c.language,
                                                QStringLiteral("UlmiSynthPresets.xml"));
        {
            PoolScope pool;
            UlmiSynth synth(tones, document); // the first run writes the document
        }
        // The document as the first, undisturbed run left it. It must not be empty, or the
        // comparison at the end would prove nothing.
        const QByteArray before = samplefiles::readFile(document);
        ASSERT_FALSE(before.isEmpty());
        forgetReportedSaveFailures();
        QTranslator german;
        if (QLatin1String(c.language) == QLatin1String("de")) {
            ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath()
                                    + QStringLiteral("/../translation/ulmisynth_de.qm")));
            QCoreApplication::installTranslator(&german);
        }
        ulmitest::WarningRecorder warnings;
        {
            PoolScope pool;
            UlmiSynth synth(tones, document);
            // The start applies Strings, so choosing the first preset is a real change.
            synth.selectPreset(synth.presets()->presets().value(0)); // something to write
            g_presetsSyncError = EIO;
            // Set after the synthesiser is built, so its start works normally and the failure
            // meets the save at the end of this scope. The hook is removed straight after that,
            // before other files are written.
            setSyncHook(failPresetsSync);
        }
        setSyncHook(nullptr);
        QCoreApplication::removeTranslator(&german);
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_EQ(warnings.warnings[0].text.toStdString(), QString::fromUtf8(c.text).arg(document).toStdString());
        EXPECT_EQ(samplefiles::readFile(document), before) << "the old document stays whole";
        // Hidden entries and all types are listed, so a temporary file whose name begins with the
        // document's would show up here, a leading part of the failed save.
        EXPECT_EQ(QDir(QFileInfo(document).absolutePath())
                      .entryList({QStringLiteral("UlmiSynthPresets.xml*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList{"UlmiSynthPresets.xml"})
            << "no temporary file is left";
    }
    forgetReportedSaveFailures();
}

TEST(SynthPresets, ManyTonesGiveADocumentTheNextStartReads)
{
    // More tones than a document may hold, with the longest names a file
    // system takes: the first MaxTones in name order get presets.
    const int extra = 5;
    const QString root = freshFolder("many");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    QStringList names;
    for (int i = 0; i < UlmiSynthPresets::MaxTones + extra; ++i) {
        // Every name comes to 255 characters: five digits and "_" make 6, then 245 times "x", then
        // ".wav". The leading zeros make the order of the names the same as the order of the
        // numbers.
        QString name = QString::number(i).rightJustified(5, '0') + "_";
        name += QString(255 - 4 - name.size(), QLatin1Char('x')) + ".wav";
        names.append(name);
    }
    // Made in reverse, so the order is the listing's, not the making's.
    for (int i = names.size() - 1; i >= 0; --i) {
        // The files stay empty, as the listing of their names is what counts here.
        QFile f(tones + "/" + names[i]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << i;
    }
    ulmitest::WarningRecorder warnings;
    // The first start builds its list from the folder and writes it at its exit; the second reads
    // that document. Both have to arrive at the same presets, without a warning.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        PoolScope pool;
        UlmiSynth synth(tones, userDoc(root));
        const QStringList got = sampleNames(synth);
        // Synth takes one of the places, which leaves MaxTones for the tones. The last five names
        // get no preset.
        ASSERT_EQ(got.size(), UlmiSynthPresets::MaxPresets);
        EXPECT_EQ(got.first(), "Synth");
        EXPECT_EQ(got.mid(1), names.mid(0, UlmiSynthPresets::MaxTones));
    }
    EXPECT_EQ(warnings.count(), 0);
    EXPECT_FALSE(QFileInfo(userDoc(root) + ".bad").exists());
    const qint64 size = QFileInfo(userDoc(root)).size();
    // A full document with the longest names has to leave a quarter of the size limit free, so
    // that the program cannot write a document it would itself refuse.
    EXPECT_LT(size, UlmiSynthPresets::MaxDocumentSize * 3 / 4) << size;
    UlmiSynthPresets *read = nullptr;
    ASSERT_EQ(UlmiSynthPresets::readFile(userDoc(root), &read), UlmiSynthPresets::ReadResult::Ok);
    EXPECT_EQ(read->presets().size(), UlmiSynthPresets::MaxPresets);
    read->deleteChildren(QString());
    read->release();
}

TEST(SynthPresets, HostilePresetFiguresAreTamed)
{
    UlmiSynthPresets *read = nullptr;
    const QByteArray doc = presetsDocument(
        presetElement("sampleName=\"../../secret.wav\"") + presetElement("sampleName=\"/etc/passwd\"")
        + presetElement("sampleName=\"sub/Tuba.wav\"") + presetElement("sampleName=\"..\"")
        + presetElement("sampleName=\"Tuba.wav\" volume=\"7\" speed=\"-3\" transpose=\"nan\" "
                        "modulationAmount=\"1e400\" modulationSpeed=\"abc\" boost=\"-0.5\"")
        + presetElement("sampleName=\"\""));
    // Bad names and figures do not make the whole document unreadable: it is accepted, and the
    // faults are dealt with preset by preset.
    ASSERT_EQ(UlmiSynthPresets::readDocument(doc, &read), UlmiSynthPresets::ReadResult::Ok);
    const QList<UlmiSynthPreset *> list = read->presets();
    // A sample name has to be a plain file name, so those with a path in them and ".." give no
    // preset. Tuba.wav and Synth are what is left.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]->sampleName(), "Tuba.wav");
    // Figures are held within 0 to 1: 7 becomes 1, while -3 and -0.5 become 0. What gives no
    // finite number falls back to 0.5, as "nan", "abc" and 1e400, which is beyond the range of a
    // double.
    EXPECT_EQ(list[0]->volume, 1.0);
    EXPECT_EQ(list[0]->speed, 0.0);
    EXPECT_EQ(list[0]->transpose, 0.5);
    EXPECT_EQ(list[0]->modulationAmount, 0.5);
    EXPECT_EQ(list[0]->modulationSpeed, 0.5);
    EXPECT_EQ(list[0]->boost, 0.0);
    EXPECT_EQ(list[1]->sampleName(), "Synth");
    read->deleteChildren(QString());
    read->release();
}

TEST(SynthPresets, BuiltInDocumentIsReadable)
{
    UlmiSynth::builtInDocument(); // resources are registered by the first synthesiser
    PoolScope pool;
    const QString root = freshFolder("builtin");
    // Built for its side effect, which makes the built-in document readable. Its tones folder does
    // not exist, and the checks below go to the document, not to this synthesiser's list.
    UlmiSynth synth(root + "/none", userDoc(root));
    UlmiSynthPresets *read = nullptr;
    ASSERT_EQ(UlmiSynthPresets::readFile(UlmiSynth::builtInDocument(), &read), UlmiSynthPresets::ReadResult::Ok);
    const QList<UlmiSynthPreset *> list = read->presets();
    ASSERT_EQ(list.size(), 37);
    // Index 0 is Synth, so the tones are found one place further on than in builtInTones().
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(list[i + 1]->sampleName(), builtInTones().at(i));
    // The last entry, Vibraphone.wav; its figures show that the document was read to its end with
    // the values intact.
    EXPECT_EQ(list[36]->volume, 0.407);
    EXPECT_EQ(list[36]->boost, 0.22);
    for (UlmiSynthPreset *p : list) {
        EXPECT_EQ(p->speed, 0.5);
        EXPECT_EQ(p->transpose, 0.5);
    }
    read->deleteChildren(QString());
    read->release();
}

TEST(SynthPresets, DamagedCacheIsAnalysedAgain)
{
    PoolScope pool;
    const QString root = freshFolder("cache");
    const QString tones = tonesWith("cache", {"Strings.wav"});
    // The file begins like a real cache and then stops, so looking at its first bytes alone would
    // not be enough to refuse it.
    writeText(tones + "/Strings.sssamp", "SSSample but nothing more");
    UlmiSynth synth(tones, userDoc(root));
    ASSERT_TRUE(synth.currentSample());
    EXPECT_TRUE(synth.currentSample()->frameCount() > 0);
    EXPECT_EQ(samplefiles::readFile(tones + "/Strings.sssamp").left(8), QByteArray("SSSample"));
    // More than the 1024 bytes of a cache's header, so frames were written and the stub has been
    // replaced.
    EXPECT_GT(samplefiles::readFile(tones + "/Strings.sssamp").size(), 1024);

    // The next application of the preset takes the cache.
    synth.selectPresetByName("Synth");
    // Synth was chosen in between so that Strings is applied anew. The sample's name tells where
    // it came from: the .sssamp file now, not the wave.
    synth.selectPresetByName("Strings");
    ASSERT_TRUE(synth.currentSample());
    EXPECT_EQ(synth.currentSample()->name(), tones + "/Strings.sssamp");
}

TEST(SynthPresets, ACacheLargerThanItsToneGivesIsAnalysedAfresh)
{
    // The tone: 0.3 s at 22050 Hz, one channel. Analysed at 220 Hz one frame
    // is a period: trunc(0.3 x 220 - 1) = 65 frames of 64 partials, so its
    // cache is 1024 + 65 x 64 x 8 bytes. A well-formed file of four times
    // the frames is no cache of it (a 128 MB one took 1.29 GB to load).
    const QString root = freshFolder("bigcache");
    const QString tones = tonesWith("bigcache", {"Strings.wav"});
    // Everything but the number of frames agrees with the tone, so the count is the one thing that
    // can give the file away.
    samplefiles::Header h;
    h.frameTime = 1.0 / 220.0;
    h.baseFrequency = 220.0;
    h.partials = 64;
    h.frames = 4 * 65;
    const QByteArray big =
        samplefiles::sampleFile(h, std::vector<samplefiles::Partial>(size_t(h.frames) * 64, {0.01f, 0.0f}));
    // 260 frames of 64 partials at 8 bytes each, plus the header, are 134144 bytes. The check
    // makes sure that the file is well formed for its claimed size.
    ASSERT_EQ(big.size(), 1024 + 4 * 65 * 64 * 8);
    writeText(tones + "/Strings.sssamp", big);
    {
        PoolScope pool;
        UlmiSynth synth(tones, userDoc(root));
        ASSERT_TRUE(synth.currentSample());
        // A sample taken from the cache would carry the .sssamp path, so this name shows that the
        // wave was analysed.
        EXPECT_EQ(synth.currentSample()->name().toStdString(), (tones + "/Strings.wav").toStdString())
            << "the tone, analysed";
        EXPECT_EQ(synth.currentSample()->frameCount(), 65);
    }
    EXPECT_EQ(QFileInfo(tones + "/Strings.sssamp").size(), 1024 + 65 * 64 * 8) << "its cache made anew";
    // That cache is taken at the next start.
    PoolScope pool;
    UlmiSynth again(tones, userDoc(root));
    ASSERT_TRUE(again.currentSample());
    EXPECT_EQ(again.currentSample()->name().toStdString(), (tones + "/Strings.sssamp").toStdString());
}

TEST(SynthPresets, ALinkAtACachePathIsNeverWrittenThrough)
{
    // ln -s ~/notes.txt tones/Strings.sssamp: the start wrote the cache
    // over notes.txt. A link at a cache's path is left as it is; the tone
    // is analysed and played from memory.
    PoolScope pool;
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        // One pool serves all rounds, so the number gives each kind of link a folder, and its tone
        // a path, that the pool has not met before.
        const QString name = QString("cachelink%1").arg(++row);
        const QString root = freshFolder(name);
        const QString tones = tonesWith(name, {"Strings.wav"});
        const ulmitest::PlantedLink link = ulmitest::plantLink(kind, tones + "/Strings.sssamp", root + "/home");
        SCOPED_TRACE(link.name());
        // Set on the link's target before the synthesiser starts, so an attempt to read or write
        // through a link to a FIFO does not go unnoticed.
        ulmitest::FifoWatch watch(link.target);
        UlmiSynth synth(tones, userDoc(root));
        ASSERT_TRUE(synth.currentSample());
        EXPECT_GT(synth.currentSample()->frameCount(), 0);
        // With a link in the cache's place the sample keeps the wave's path, as no cache was read.
        EXPECT_EQ(synth.currentSample()->name(), tones + "/Strings.wav") << "the analysis, from memory";
        EXPECT_FALSE(watch.fired());
        EXPECT_TRUE(ulmitest::leftAlone(link));
    }
}

TEST(SynthPresets, PresetsDocumentFollowsALinkOnlyToARegularFile)
{
    PoolScope pool;
    ulmitest::WarningRecorder warnings;
    const QString made = freshFolder("doclink-made");
    const QString tones = tonesWith("doclink", {"Strings.wav"});
    {
        UlmiSynth synth(tones, userDoc(made));
    }
    const QByteArray document = samplefiles::readFile(userDoc(made));
    // The program writes the presets as the top element, without the ZeDocument around them that
    // presetsDocument() adds; the reader takes both forms. This text is what the links' targets
    // are given to hold.
    ASSERT_TRUE(document.startsWith("<UlmiSynthPresets>"));

    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        const QString root = freshFolder(QString("doclink%1").arg(++row));
        const ulmitest::PlantedLink link = ulmitest::plantLink(kind, userDoc(root), root + "/dotfiles", document);
        SCOPED_TRACE(link.name());
        {
            // The watch spans the synthesiser's start and its exit, as reading and saving could
            // each be held up by the FIFO.
            ulmitest::FifoWatch watch(link.target);
            {
                UlmiSynth synth(tones, userDoc(root));
                // Gives the exit something to save, with a value that can be recognised when the
                // target is read back.
                synth.valueById(UlmiSynth::VolumeId)->setValue(0.125);
            }
            EXPECT_FALSE(watch.fired()) << "the presets waited on the FIFO";
        }
        switch (kind) {
        case ulmitest::Planted::LinkToOutsideFile: {
            // The file in the user's own folder is updated; the link stays.
            EXPECT_TRUE(ulmitest::isLinkTo(userDoc(root), link.target));
            // Reading through the link finds the new volume, so the target was updated. The link
            // is checked again afterwards, because a save that renamed a new file into place would
            // have replaced it.
            UlmiSynth again(tones, userDoc(root));
            ASSERT_TRUE(again.findPreset("Strings"));
            EXPECT_DOUBLE_EQ(again.findPreset("Strings")->volume, 0.125);
            EXPECT_TRUE(ulmitest::isLinkTo(userDoc(root), link.target));
            break;
        }
        case ulmitest::Planted::LinkToFifo:
            // Unreadable, so set aside like any document that is not one.
            EXPECT_TRUE(ulmitest::isFifo(link.target));
            // It is the link that was moved, not what it points to: the FIFO stays where it was,
            // and the .bad entry still leads to it.
            EXPECT_TRUE(ulmitest::isLinkTo(userDoc(root) + ".bad", link.target));
            break;
        case ulmitest::Planted::DanglingLink:
            // The save must not create the missing target through the link, nor put a file in the
            // link's place.
            EXPECT_TRUE(ulmitest::leftAlone(link));
            break;
        }
    }
}

TEST(SynthPresets, ShippedTonesMatchTheBuiltInPresets)
{
    // A copy, so no cache is written into the source tree.
    const QString shipped = ulmitest::testsSourceDir() + "/../sound/tones";
    const QString root = freshFolder("shipped");
    const QString tones = root + "/tones";
    QDir().mkpath(tones);
    const QStringList files = QDir(shipped).entryList(QDir::Files, QDir::Name);
    // Holds the shipped folder and the list to each other in both directions: a tone too many
    // fails here as surely as one missing.
    EXPECT_EQ(files, builtInTones());
    for (const QString &f : files)
        ASSERT_TRUE(QFile::copy(shipped + "/" + f, tones + "/" + f));

    PoolScope pool;
    UlmiSynth synth(tones, userDoc(root));
    EXPECT_EQ(synth.presets()->presets().size(), 37);
    // Checked before the sample is used below. By the rule for frames given in
    // ACacheLargerThanItsToneGivesIsAnalysedAfresh, 2 s at 220 Hz make trunc(440 - 1) = 439, well
    // within the tolerance of 5.
    ASSERT_TRUE(synth.currentSample());
    // About two seconds of one period per frame at 220 Hz.
    EXPECT_NEAR(synth.currentSample()->frameCount(), 2.0 * 220.0, 5.0);
    EXPECT_EQ(synth.currentSample()->partialCount(), 64);
}

TEST(SynthPresets, ShippedSoundsAreSmallMonoWaves)
{
    // Read as bytes: the canonical 44-byte header the renderer writes.
    auto check = [](const QString &path, double *seconds) {
        const QByteArray b = samplefiles::readFile(path);
        // The fixed offsets below reach up to byte 43, so shorter files have to stop here. The
        // assert leaves the lambda only.
        ASSERT_GE(b.size(), 44) << qPrintable(path);
        // WAV numbers are little-endian, and the casts keep a signed char from spreading its sign:
        // the bytes 0x22 0x56 give 0x5622, which is 22050.
        auto u16 = [&](int at) { return int(uint8_t(b[at])) | int(uint8_t(b[at + 1])) << 8; };
        auto u32 = [&](int at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
        EXPECT_EQ(b.left(4), QByteArray("RIFF"));
        EXPECT_EQ(b.mid(8, 4), QByteArray("WAVE"));
        EXPECT_EQ(u16(20), 1) << "PCM";
        EXPECT_EQ(u16(22), 1) << "mono";
        EXPECT_EQ(u32(24), 22050u);
        EXPECT_EQ(u16(34), 16);
        // With "data" at 36 there is no further chunk in between, so the number at 40 is the size
        // of the samples. At 2 bytes a sample, 88200 bytes are 88200 / 44100 = 2 s.
        EXPECT_EQ(b.mid(36, 4), QByteArray("data"));
        *seconds = double(u32(40)) / (22050.0 * 2.0);
    };
    const QString sound = ulmitest::testsSourceDir() + "/../sound";
    for (const QString &f : builtInTones()) {
        // Starts at 0, so a file that stops the check early also fails the length test below.
        double seconds = 0.0;
        check(sound + "/tones/" + f, &seconds);
        EXPECT_NEAR(seconds, 2.0, 0.01) << qPrintable(f);
    }
    const QStringList music = QDir(sound + "/music").entryList({"*.wav"}, QDir::Files);
    // Without this an empty music folder would pass, as the loop below would have nothing to
    // check.
    EXPECT_GE(music.size(), 1);
    qint64 total = 0;
    for (const QString &f : music) {
        double seconds = 0.0;
        check(sound + "/music/" + f, &seconds);
        EXPECT_GT(seconds, 10.0) << qPrintable(f);
        total += QFileInfo(sound + "/music/" + f).size();
    }
    // The limit of 2 MiB is for all the pieces together, not for one.
    EXPECT_LE(total, 2 * 1024 * 1024);
}

TEST(SynthPresets, RecordingsShareThePresetsDocumentsFolder)
{
    // One folder of the program's among the documents, spelt one way: on a
    // file system that tells case apart, two spellings are two folders.
    const QString presets = QFileInfo(UlmiSynth::defaultUserDocument()).absolutePath();
    const QString recordings = QDir(QString::fromStdString(ZeWaveFileDriver::defaultFolder())).absolutePath();
    // Both sides are absolute paths, compared as text, so a difference in upper and lower case
    // alone fails the test even where the file system would not care.
    EXPECT_EQ(recordings, presets);
    EXPECT_EQ(QFileInfo(presets).fileName(), QStringLiteral("UlmiSynth"));
}
