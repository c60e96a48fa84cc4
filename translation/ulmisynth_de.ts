<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>TinnitusSetup</name>
    <message>
        <source>Audio Device</source>
        <translation>Audiogerät</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Ausgang</translation>
    </message>
    <message>
        <source>Control Panel</source>
        <translation>Bedienfeld des Treibers</translation>
    </message>
</context>
<context>
    <name>TinnitusToolView</name>
    <message>
        <source>Spectrum Filter</source>
        <translation>Spektralfilter</translation>
    </message>
</context>
<context>
    <name>TinnitusView</name>
    <message>
        <source>Volume</source>
        <translation>Lautstärke</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Zusatz</translation>
    </message>
    <message>
        <source>Noise</source>
        <translation>Rauschen</translation>
    </message>
    <message>
        <source>Saturate</source>
        <translation>Sättigung</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Generate</source>
        <translation>Erzeugen</translation>
    </message>
    <message>
        <source>The generator&apos;s panel could not be loaded.</source>
        <translation>Das Bedienfeld des Generators konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>Player</source>
        <translation>Player</translation>
    </message>
    <message>
        <source>Synth</source>
        <translation>Synth</translation>
    </message>
    <message>
        <source>The synthesiser&apos;s panel could not be loaded.</source>
        <translation>Das Bedienfeld des Synthesizers konnte nicht geladen werden.</translation>
    </message>
</context>
<context>
    <name>TinnitusWindow</name>
    <message>
        <source>Setup...</source>
        <translation>Einstellungen...</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Exit the application</source>
        <translation>Das Programm beenden</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>No sound: no audio output is open.</source>
        <translation>Kein Ton: Es ist keine Audioausgabe offen.</translation>
    </message>
    <message>
        <source>No sound: the audio output &quot;%1&quot; is not available. Trying again...</source>
        <translation>Kein Ton: Die Audioausgabe „%1“ ist nicht verfügbar. Neuer Versuch läuft...</translation>
    </message>
</context>
<context>
    <name>UlmiGenerator</name>
    <message>
        <source>Noise</source>
        <translation>Rauschen</translation>
    </message>
    <message>
        <source>Beep / Hum</source>
        <translation>Ton / Brummen</translation>
    </message>
</context>
<context>
    <name>UlmiSpectrumView</name>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>All zero</source>
        <translation>Alle null</translation>
    </message>
    <message>
        <source>All full</source>
        <translation>Alle voll</translation>
    </message>
    <message>
        <source>Each 2nd A</source>
        <translation>Jeder 2. A</translation>
    </message>
    <message>
        <source>Each 2nd B</source>
        <translation>Jeder 2. B</translation>
    </message>
    <message>
        <source>1-2</source>
        <translation>1-2</translation>
    </message>
    <message>
        <source>2-1</source>
        <translation>2-1</translation>
    </message>
    <message>
        <source>Descending</source>
        <translation>Absteigend</translation>
    </message>
    <message>
        <source>Ascending</source>
        <translation>Aufsteigend</translation>
    </message>
</context>
<context>
    <name>UlmiSynth</name>
    <message>
        <source>UlmiSynth Server</source>
        <translation>UlmiSynth-Server</translation>
    </message>
    <message>
        <source>Synth Presets not found</source>
        <translation>Synth-Voreinstellungen nicht gefunden</translation>
    </message>
    <message>
        <source>Ulmisynth cannot read its synthesiser presets file
%1

The file has been kept beside itself as %2.</source>
        <translation>Ulmisynth kann die Datei seiner Synth-Voreinstellungen nicht lesen:
%1

Sie wurde daneben als %2 beiseitegelegt.</translation>
    </message>
    <message>
        <source>Ulmisynth cannot read its synthesiser presets file
%1

It could not be kept beside itself as %2 (%3), so it stays as it is, and this run&apos;s presets are not saved.</source>
        <translation>Ulmisynth kann die Datei seiner Synth-Voreinstellungen nicht lesen:
%1

Sie konnte nicht daneben als %2 beiseitegelegt werden (%3); sie bleibt, wie sie ist, und die Voreinstellungen dieses Laufs werden nicht gespeichert.</translation>
    </message>
    <message>
        <source>The built-in presets are used instead.</source>
        <translation>Stattdessen werden die eingebauten Voreinstellungen verwendet.</translation>
    </message>
    <message>
        <source>it could not be kept beside itself as %1 (%2)</source>
        <translation>sie konnte nicht daneben als %1 beiseitegelegt werden (%2)</translation>
    </message>
</context>
<context>
    <name>ZeAudioFileBrowser</name>
    <message>
        <source>Select a directory</source>
        <translation>Ordner auswählen</translation>
    </message>
</context>
<context>
    <name>ZeFileWrite</name>
    <message>
        <source>No file name.</source>
        <translation>Kein Dateiname.</translation>
    </message>
    <message>
        <source>there is no file name</source>
        <translation>es gibt keinen Dateinamen</translation>
    </message>
    <message>
        <source>the file was replaced by something else while it was being saved</source>
        <translation>die Datei wurde während des Speicherns durch etwas anderes ersetzt</translation>
    </message>
    <message>
        <source>a symbolic link is in the file&apos;s place; it is not written through</source>
        <translation>an der Stelle der Datei liegt ein symbolischer Link; durch ihn wird nicht geschrieben</translation>
    </message>
    <message>
        <source>something other than a regular file (a folder, a FIFO or a device) is in the file&apos;s place</source>
        <translation>an der Stelle der Datei liegt etwas anderes als eine normale Datei (ein Ordner, eine FIFO oder ein Gerät)</translation>
    </message>
    <message>
        <source>the symbolic link in the file&apos;s place leads to no file</source>
        <translation>der symbolische Link an der Stelle der Datei führt zu keiner Datei</translation>
    </message>
    <message>
        <source>the symbolic link in the file&apos;s place leads to something other than a regular file</source>
        <translation>der symbolische Link an der Stelle der Datei führt zu etwas anderem als einer normalen Datei</translation>
    </message>
    <message>
        <source>The file was replaced by something else while it was being saved.</source>
        <translation>Die Datei wurde während des Speicherns durch etwas anderes ersetzt.</translation>
    </message>
    <message>
        <source>the file cannot be reached: %1</source>
        <translation>die Datei ist nicht erreichbar: %1</translation>
    </message>
    <message>
        <source>a hard link is in the file&apos;s place (the file has other names too); it is not written through</source>
        <translation>an der Stelle der Datei liegt ein harter Link (die Datei hat noch andere Namen); durch ihn wird nicht geschrieben</translation>
    </message>
</context>
<context>
    <name>ZeGuiPanelItem</name>
    <message>
        <source>Volume</source>
        <translation>Lautstärke</translation>
    </message>
    <message>
        <source>Boost</source>
        <translation>Anhebung</translation>
    </message>
    <message>
        <source>Transpose</source>
        <translation>Transponieren</translation>
    </message>
    <message>
        <source>Tempo</source>
        <translation>Tempo</translation>
    </message>
    <message>
        <source>Frequency</source>
        <translation>Frequenz</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>Breite</translation>
    </message>
    <message>
        <source>Amount</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Slope</source>
        <translation>Flanke</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Tempo</translation>
    </message>
    <message>
        <source>Offset</source>
        <translation>Versatz</translation>
    </message>
    <message>
        <source>Loop start</source>
        <translation>Schleifenstart</translation>
    </message>
    <message>
        <source>Loop end</source>
        <translation>Schleifenende</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>Schleife</translation>
    </message>
    <message>
        <source>Speed on</source>
        <translation>Tempo an</translation>
    </message>
    <message>
        <source>Partials</source>
        <translation>Teiltöne</translation>
    </message>
    <message>
        <source>Base</source>
        <translation>Basis</translation>
    </message>
    <message>
        <source>Spacing</source>
        <translation>Abstand</translation>
    </message>
    <message>
        <source>Harmonics</source>
        <translation>Obertöne</translation>
    </message>
    <message>
        <source>Bandwidth</source>
        <translation>Bandbreite</translation>
    </message>
    <message>
        <source>Natural</source>
        <translation>Natürlich</translation>
    </message>
    <message>
        <source>Amplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Pitch</source>
        <translation>Tonhöhe</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Zusatz</translation>
    </message>
    <message>
        <source>Pink</source>
        <translation>Rosa</translation>
    </message>
    <message>
        <source>Pan</source>
        <translation>Panorama</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Stumm</translation>
    </message>
    <message>
        <source>Solo</source>
        <translation>Solo</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Rewind</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Vor</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>Position</translation>
    </message>
</context>
<context>
    <name>ZeNode</name>
    <message>
        <source>Load project error</source>
        <translation>Fehler beim Laden des Projekts</translation>
    </message>
    <message>
        <source>Can&apos;t read this file, unknown document type.</source>
        <translation>Diese Datei kann nicht gelesen werden: unbekannter Dokumenttyp.</translation>
    </message>
    <message>
        <source>Load document error</source>
        <translation>Fehler beim Laden des Dokuments</translation>
    </message>
    <message>
        <source>No file name.</source>
        <translation>Kein Dateiname.</translation>
    </message>
    <message>
        <source>The document is empty.</source>
        <translation>Das Dokument ist leer.</translation>
    </message>
    <message>
        <source>The folder cannot be made.</source>
        <translation>Der Ordner kann nicht angelegt werden.</translation>
    </message>
</context>
<context>
    <name>ZeSpectrumSample</name>
    <message>
        <source>Reading...</source>
        <translation>Lesen...</translation>
    </message>
    <message>
        <source>Normalizing...</source>
        <translation>Normalisieren...</translation>
    </message>
    <message>
        <source>Exporting...</source>
        <translation>Exportieren...</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>ZeSettings</name>
    <message>
        <source>Settings error</source>
        <translation>Fehler in den Einstellungen</translation>
    </message>
    <message>
        <source>%1 is far larger than any settings file of this program (%2 bytes); it was kept aside as %3, and the settings start from their defaults.</source>
        <translation>%1 ist weit größer als jede Einstellungsdatei dieses Programms (%2 Bytes); sie wurde als %3 beiseitegelegt, und die Einstellungen beginnen mit ihren Vorgaben.</translation>
    </message>
    <message>
        <source>%1 is far larger than any settings file of this program (%2 bytes) and could not be kept aside as %3: %4. It stays as it is, the settings start from their defaults, and this run&apos;s settings are not saved.</source>
        <translation>%1 ist weit größer als jede Einstellungsdatei dieses Programms (%2 Bytes) und konnte nicht als %3 beiseitegelegt werden: %4. Sie bleibt, wie sie ist, die Einstellungen beginnen mit ihren Vorgaben, und die Einstellungen dieses Laufs werden nicht gespeichert.</translation>
    </message>
    <message>
        <source>%1 has lines that cannot be read as settings; it was kept aside as %2, and the settings that could be read from it are kept.</source>
        <translation>%1 enthält Zeilen, die sich nicht als Einstellungen lesen lassen; sie wurde als %2 beiseitegelegt, und die Einstellungen, die sich aus ihr lesen ließen, bleiben erhalten.</translation>
    </message>
    <message>
        <source>%1 has lines that cannot be read as settings and could not be kept aside as %2: %3. It stays as it is, the settings that could be read from it are used, and this run&apos;s settings are not saved.</source>
        <translation>%1 enthält Zeilen, die sich nicht als Einstellungen lesen lassen, und konnte nicht als %2 beiseitegelegt werden: %3. Sie bleibt, wie sie ist, die Einstellungen, die sich aus ihr lesen ließen, werden verwendet, und die Einstellungen dieses Laufs werden nicht gespeichert.</translation>
    </message>
</context>
<context>
    <name>ZeSaveReport</name>
    <message>
        <source>Save error</source>
        <translation>Fehler beim Speichern</translation>
    </message>
    <message>
        <source>%1 could not be saved: %2.</source>
        <translation>%1 konnte nicht gespeichert werden: %2.</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 ist kein Ordner</translation>
    </message>
    <message>
        <source>its folder could not be made</source>
        <translation>der Ordner dafür konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>its lock file %1 cannot be taken: %2</source>
        <translation>die Sperrdatei %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>another program holds its lock file %1</source>
        <translation>ein anderes Programm hält die Sperrdatei %1</translation>
    </message>
    <message>
        <source>the disk is read-only</source>
        <translation>der Datenträger ist schreibgeschützt</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>der Datenträger ist voll</translation>
    </message>
    <message>
        <source>there is no permission to write there</source>
        <translation>dort fehlt die Schreibberechtigung</translation>
    </message>
    <message>
        <source>the file-size limit of this session (ulimit -f) was reached</source>
        <translation>die Dateigrößengrenze dieser Sitzung (ulimit -f) ist erreicht</translation>
    </message>
    <message>
        <source>the system refused to write it</source>
        <translation>das System hat das Schreiben abgelehnt</translation>
    </message>
    <message>
        <source>the file is larger than this disk allows</source>
        <translation>die Datei ist größer, als dieser Datenträger erlaubt</translation>
    </message>
    <message>
        <source>the disk quota is used up</source>
        <translation>das Kontingent auf dem Datenträger ist aufgebraucht</translation>
    </message>
    <message>
        <source>the disk reported an input/output error</source>
        <translation>der Datenträger hat einen Ein-/Ausgabefehler gemeldet</translation>
    </message>
    <message>
        <source>writing it failed (%1)</source>
        <translation>das Schreiben ist fehlgeschlagen (%1)</translation>
    </message>
    <message>
        <source>the file there could not be read, and a save would lose what it holds</source>
        <translation>die Datei dort konnte nicht gelesen werden, und ein Speichern würde verlieren, was sie enthält</translation>
    </message>
    <message>
        <source>another file took its place</source>
        <translation>eine andere Datei hat ihren Platz eingenommen</translation>
    </message>
    <message>
        <source>it is far larger than any settings file of this program and could not be kept aside (%1)</source>
        <translation>sie ist weit größer als jede Einstellungsdatei dieses Programms und konnte nicht beiseitegelegt werden (%1)</translation>
    </message>
    <message>
        <source>it has lines that cannot be read as settings and could not be kept aside (%1)</source>
        <translation>sie enthält Zeilen, die sich nicht als Einstellungen lesen lassen, und konnte nicht beiseitegelegt werden (%1)</translation>
    </message>
    <message>
        <source>it would be %1 bytes long, more than the %2 bytes a settings file of this program may have</source>
        <translation>sie wäre %1 Bytes lang, mehr als die %2 Bytes, die eine Einstellungsdatei dieses Programms haben darf</translation>
    </message>
    <message>
        <source>a file far larger than any settings file of this program took its place</source>
        <translation>eine Datei, weit größer als jede Einstellungsdatei dieses Programms, hat ihren Platz eingenommen</translation>
    </message>
</context>
<context>
    <name>ZeBadFile</name>
    <message>
        <source>%1 is a folder</source>
        <translation>%1 ist ein Ordner</translation>
    </message>
    <message>
        <source>%1 is not a folder, and a folder cannot take its place</source>
        <translation>%1 ist kein Ordner, und ein Ordner kann nicht an seine Stelle treten</translation>
    </message>
    <message>
        <source>there is no permission to rename files in its folder</source>
        <translation>in ihrem Ordner fehlt die Berechtigung, Dateien umzubenennen</translation>
    </message>
    <message>
        <source>the name %1 is too long</source>
        <translation>der Name %1 ist zu lang</translation>
    </message>
    <message>
        <source>it is no longer there</source>
        <translation>sie ist nicht mehr vorhanden</translation>
    </message>
    <message>
        <source>the system refused to rename it</source>
        <translation>das System hat das Umbenennen abgelehnt</translation>
    </message>
</context>
<context>
    <name>ZeFileRead</name>
    <message>
        <source>The file is not there.</source>
        <translation>Die Datei ist nicht vorhanden.</translation>
    </message>
    <message>
        <source>The file cannot be opened.</source>
        <translation>Die Datei lässt sich nicht öffnen.</translation>
    </message>
    <message>
        <source>Reading the file is not permitted.</source>
        <translation>Die Datei darf nicht gelesen werden.</translation>
    </message>
</context>
<context>
    <name>ZeAudioFilePlayer</name>
    <message>
        <source>Audio file</source>
        <translation>Audiodatei</translation>
    </message>
    <message>
        <source>%1 is not played. %2</source>
        <translation>%1 wird nicht abgespielt. %2</translation>
    </message>
    <message>
        <source>It holds no sound: its data is missing or cut short.</source>
        <translation>Sie enthält keinen Klang: ihre Daten fehlen oder sind abgeschnitten.</translation>
    </message>
    <message>
        <source>It is no audio file that can be read: its header is damaged or cut short.</source>
        <translation>Sie ist keine lesbare Audiodatei: ihr Dateikopf ist beschädigt oder abgeschnitten.</translation>
    </message>
</context>
<context>
    <name>ZeAudioFile</name>
    <message>
        <source>The file in its place is no audio file that can be extended here.</source>
        <translation>Die Datei an dieser Stelle ist keine Audiodatei, die sich hier erweitern lässt.</translation>
    </message>
    <message>
        <source>A file of that name is there already; it is not replaced.</source>
        <translation>Eine Datei dieses Namens ist schon vorhanden; sie wird nicht ersetzt.</translation>
    </message>
    <message>
        <source>The file&apos;s header cannot be written.</source>
        <translation>Der Kopf der Datei lässt sich nicht schreiben.</translation>
    </message>
    <message>
        <source>This sample format cannot be written.</source>
        <translation>Dieses Sampleformat lässt sich nicht schreiben.</translation>
    </message>
    <message>
        <source>No free file name is left for %1.</source>
        <translation>Für %1 ist kein freier Dateiname mehr übrig.</translation>
    </message>
    <message>
        <source>The folder %1 cannot be made.</source>
        <translation>Der Ordner %1 lässt sich nicht anlegen.</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 lässt sich nicht schreiben: %2</translation>
    </message>
</context>
<context>
    <name>ZeValueGroupView</name>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>All zero</source>
        <translation>Alle null</translation>
    </message>
    <message>
        <source>All full</source>
        <translation>Alle voll</translation>
    </message>
    <message>
        <source>Each 2nd A</source>
        <translation>Jeder 2. A</translation>
    </message>
    <message>
        <source>Each 2nd B</source>
        <translation>Jeder 2. B</translation>
    </message>
    <message>
        <source>1-2</source>
        <translation>1-2</translation>
    </message>
    <message>
        <source>2-1</source>
        <translation>2-1</translation>
    </message>
    <message>
        <source>Descending</source>
        <translation>Absteigend</translation>
    </message>
    <message>
        <source>Ascending</source>
        <translation>Aufsteigend</translation>
    </message>
</context>
</TS>
