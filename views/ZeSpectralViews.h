#pragma once

// The views' one set-up call: sets up the control kit (installControlKit)
// and registers the spectrum tool's editor with the spectral nodes. Call it
// once at start-up; calling it again does no harm.
void installSpectralViews();
