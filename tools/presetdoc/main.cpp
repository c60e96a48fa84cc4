// Writes the synthesiser's built-in presets document with the program's own
// node-document writer, so the file is exactly what the loader reads.
// Usage: ulmi_presetdoc <output.xml>
#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include "app/UlmiSynthPreset.h"
#include "app/UlmiSynthPresets.h"

namespace {
// Turns a fixed table of synth settings into a presets file. Each table row becomes one child of a
// single presets node, in table order, and that node is then saved in one call to the path given
// on the command line. The class-name tag switch is global to the node writer, so it has to be set
// before the save.
struct Row
{
    // Rows are filled by position: the Bells.wav row gives volume 0.5, modulationAmount 0.085,
    // modulationSpeed 0.1641 and boost 0.1208. Reordering these members would still compile but
    // would shift the values.
    const char *sample;
    double volume, modulationAmount, modulationSpeed, boost;
};

// Speed and transpose stay at 0.5 in every preset.
const Row kPresets[] = {
    {"Synth", 0.7236, 1, 0.7052, 0},
    {"Accordion.wav", 0.3216, 0, 0.5, 0.1185},
    {"Alto_Sax.wav", 0.5, 0.1234, 0.9106, 0},
    {"Bassoon.wav", 0.4143, 0.7422, 0.4003, 0},
    {"Bells.wav", 0.5, 0.085, 0.1641, 0.1208},
    {"Brass.wav", 0.5, 0.1476, 0.2964, 0.1075},
    {"Bright_Pad.wav", 0.7227, 0, 0.5, 0.1166},
    {"Charang.wav", 0.5, 0.777, 0.746, 0},
    {"Church_Organ.wav", 0.5, 0.7315, 0.1646, 0.0101},
    {"Clarinet.wav", 0.4077, 0.35, 0.7052, 0.1037},
    {"Clavinet.wav", 0.6445, 0.6771, 0.3927, 0},
    {"Distorted_Guitar.wav", 0.5, 0.3185, 0.1288, 0},
    {"Electric_Guitar.wav", 0.6201, 0.2, 0.9537, 0.1179},
    {"Electric_Organ.wav", 0.5, 0.8343, 0.0978, 0.1185},
    {"Electric_Piano.wav", 0.4439, 0, 0.5, 0},
    {"Female_Choir.wav", 0.5, 0, 0.695, 0.1256},
    {"Fiddle.wav", 0.3924, 0.8671, 0.7781, 0.0854},
    {"French_Horn.wav", 0.5, 0.707, 0.0568, 0},
    {"Grand_Piano.wav", 0.5, 0.2886, 0.8521, 0.1251},
    {"Hard_Synth.wav", 0.5, 0.1738, 0.7174, 0},
    {"Harpsichord.wav", 0.6998, 0.1052, 0.3067, 0.1201},
    {"Lead_Synth.wav", 0.3866, 0, 0.5, 0},
    {"Male_Choir.wav", 0.3748, 0, 0.2521, 0.1114},
    {"Panpipes.wav", 0.5, 0.1166, 0.9289, 0.1114},
    {"Shakuhachi.wav", 0.5, 0.3032, 0.1571, 0.104},
    {"Shanai.wav", 0.3803, 0.7009, 0.2315, 0},
    {"Sitar.wav", 0.6268, 0.8468, 0.2173, 0.1288},
    {"Soft_Pad.wav", 0.5, 0.3381, 0.3099, 0.1816},
    {"Square_Synth.wav", 0.5, 0.2773, 0.1265, 0.1032},
    {"Steel_Guitar.wav", 0.7227, 0.1853, 0.3123, 0.0587},
    {"Strings.wav", 0.2925, 0.0987, 0.1329, 0.0627},
    {"Sync_Pad.wav", 0.5, 0.3005, 0.1093, 0},
    {"Synth_Brass.wav", 0.4139, 0.5104, 0.1037, 0.1135},
    {"Trombones.wav", 0.5, 0.1483, 0.7544, 0},
    {"Trumpets.wav", 0.5, 0.7661, 0.9429, 0.0834},
    {"Tuba.wav", 0.5, 0.9195, 0.2377, 0.0622},
    {"Vibraphone.wav", 0.407, 0.5087, 0.1884, 0.22},
};
} // namespace

// Exit status is 0 once saved, 1 when the save fails and 2 for a wrong argument count.
int main(int argc, char **argv)
{
    // Qt takes argc by reference and may remove options it recognises, so the count is checked
    // afterwards.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: ulmi_presetdoc <output.xml>\n";
        return 2;
    }
    // As the main window writes them: elements tagged with class names.
    ZeNode::setUseClassNameAsTag(true);
    UlmiSynthPresets presets;
    for (const Row &row : kPresets) {
        // The new preset is filled in through the returned pointer; settings not assigned below
        // keep what addPreset gave them.
        UlmiSynthPreset *p = presets.addPreset(QString::fromLatin1(row.sample));
        p->volume = row.volume;
        p->modulationAmount = row.modulationAmount;
        p->modulationSpeed = row.modulationSpeed;
        p->boost = row.boost;
    }
    const bool ok = presets.saveToFile(QString::fromLocal8Bit(argv[1]), QStringLiteral("UlmiSynthPresets"));
    // Must follow the save, which needs the children; ok already holds its result.
    presets.deleteChildren(QString());
    return ok ? 0 : 1;
}
