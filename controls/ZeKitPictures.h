#pragma once

// Registers the kit's embedded pictures (":/" + file name). A static library
// gets no automatic resource registration, so the kit's set-up calls this
// once; further calls do nothing.
void initKitPictures();
