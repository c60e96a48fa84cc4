#pragma once

// The kit's one explicit set-up call, made by the main-window base and by
// the tests (repeated calls do nothing more): embeds the layouts and
// pictures (a static library's resources are otherwise dropped), runs
// setupControlKit() for the kit's defaults, and fills the hooks through
// which the lower libraries open editors: the value container's editor
// factory, the spectrum player's editor hooks and the file player's browser
// factory. The spectrum tool's editor lives with the live views above the
// kit, which fill its hook themselves.
void installControlKit();

// Registers just the embedded layouts (":/tinnitus.xml", ":/skin1.xml",
// ":/Ulmisynth.xml"); part of installControlKit().
void initKitLayouts();
