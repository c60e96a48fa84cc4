#pragma once

class QGuiValue;
class QWidget;
class ZeSpectrumPlayer;

// The spectrum player's editor hook: its round Load and Save buttons, with
// their captions, at the left of the editor's panel.
void addSpectrumPlayerButtons(ZeSpectrumPlayer *player, QWidget *editor, QGuiValue *loadValue, QGuiValue *saveValue);
