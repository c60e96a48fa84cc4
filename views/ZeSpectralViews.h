#pragma once

// Registers the spectral editors and displays with the spectral nodes (the
// spectrum tool's editor, the spectrum player's Load and Save buttons).
// Call once at start-up, after the control kit is set up; calling it again
// does no harm.
void installSpectralViews();
