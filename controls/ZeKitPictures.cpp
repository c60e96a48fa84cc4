#include "controls/ZeKitPictures.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerPictureResources()
{
    Q_INIT_RESOURCE(ulmi_pictures);
}

void initKitPictures()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerPictureResources();
}
